/*
 * Componentwise arithmetic on three-component colours, with operators that either return a new
 * triple or change the left one in place. Scaling goes through the scalar operators, and the size
 * check at the end holds the float version to three packed values.
 */
#pragma once

#include <cmath>

// An RGB (or XYZ) triple of three components r, g, b stored contiguously.
// A plain value type: the default constructor leaves the components undefined,
// so arrays of pixels can be allocated without clearing.
template <class T>
class Colour3
{
public:
	Colour3() = default;
	Colour3(T r_, T g_, T b_)
	    : r(r_)
	    , g(g_)
	    , b(b_)
	{
	}
	// Explicit, so a plain number does not silently turn into a grey colour.
	explicit Colour3(T v)
	    : r(v)
	    , g(v)
	    , b(v)
	{
	}
	template <class Other>
	explicit Colour3(const Colour3<Other>& c)
	    : r((T)c.r)
	    , g((T)c.g)
	    , b((T)c.b)
	{
	}

	void set(T r_, T g_, T b_)
	{
		r = r_;
		g = g_;
		b = b_;
	}
	void setToZero() { r = g = b = 0; }
	void scale(T f) { *this *= f; }
	void addMult(const Colour3& o, T f)
	{
		r += o.r * f;
		g += o.g * f;
		b += o.b * f;
	}

	// Rec. 709 luminance weights.
	T luminance() const { return (T)0.2126 * r + (T)0.7152 * g + (T)0.0722 * b; }
	// The factor is cast to T, so it is a third only when T is a floating-point type.
	T average() const { return (r + g + b) * (T)(1.0 / 3.0); }
	// std::fmax passes over a NaN operand, so the result is NaN only if all three components are.
	T maxVal() const { return std::fmax(r, std::fmax(g, b)); }

	Colour3 operator+(const Colour3& o) const { return Colour3(r + o.r, g + o.g, b + o.b); }
	Colour3 operator-(const Colour3& o) const { return Colour3(r - o.r, g - o.g, b - o.b); }
	Colour3 operator*(const Colour3& o) const { return Colour3(r * o.r, g * o.g, b * o.b); }
	Colour3 operator*(T f) const { return Colour3(r * f, g * f, b * f); }
	Colour3 operator/(T f) const { return Colour3(r / f, g / f, b / f); }
	Colour3 operator-() const { return Colour3(-r, -g, -b); }

	Colour3& operator+=(const Colour3& o)
	{
		r += o.r;
		g += o.g;
		b += o.b;
		return *this;
	}
	Colour3& operator-=(const Colour3& o)
	{
		r -= o.r;
		g -= o.g;
		b -= o.b;
		return *this;
	}
	Colour3& operator*=(const Colour3& o)
	{
		r *= o.r;
		g *= o.g;
		b *= o.b;
		return *this;
	}
	// The factor is taken by value, so c *= c.r scales all three components by the old r.
	Colour3& operator*=(T f)
	{
		r *= f;
		g *= f;
		b *= f;
		return *this;
	}
	Colour3& operator/=(T f)
	{
		r /= f;
		g /= f;
		b /= f;
		return *this;
	}

	// Exact comparison without tolerance; a colour with a NaN component is unequal even to itself.
	bool operator==(const Colour3& o) const { return r == o.r && g == o.g && b == o.b; }
	bool operator!=(const Colour3& o) const { return !(*this == o); }

	// Component by index: 0 = r, 1 = g, 2 = b.
	T& operator[](unsigned i) { return i == 0 ? r : (i == 1 ? g : b); }
	const T& operator[](unsigned i) const { return i == 0 ? r : (i == 1 ? g : b); }

	T r, g, b;
};

// T is deduced from both operands, so they must agree: 2.0f * c works for a Colour3<float>, 2.0 *
// c does not compile.
template <class T>
inline Colour3<T> operator*(T f, const Colour3<T>& c)
{
	return c * f;
}

static_assert(sizeof(Colour3<float>) == 12, "Colour3<float> is three packed floats");
