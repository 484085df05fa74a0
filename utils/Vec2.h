#pragma once

#include <cmath>
#include <string>

// Two-component value type over float or double: x, y and nothing else.
// Default construction leaves the components uninitialised; copying copies them.
template <class T>
class Vec2
{
public:
	Vec2() = default;
	Vec2(T x_, T y_)
	    : x(x_)
	    , y(y_)
	{
	}

	T& operator[](unsigned i) { return i == 0 ? x : y; }
	const T& operator[](unsigned i) const { return i == 0 ? x : y; }

	Vec2 operator+(const Vec2& b) const { return Vec2(x + b.x, y + b.y); }
	Vec2 operator-(const Vec2& b) const { return Vec2(x - b.x, y - b.y); }
	Vec2 operator-() const { return Vec2(-x, -y); }
	Vec2 operator*(T s) const { return Vec2(x * s, y * s); }
	Vec2 operator/(T s) const { return Vec2(x / s, y / s); }

	Vec2& operator+=(const Vec2& b)
	{
		x += b.x;
		y += b.y;
		return *this;
	}
	Vec2& operator-=(const Vec2& b)
	{
		x -= b.x;
		y -= b.y;
		return *this;
	}
	Vec2& operator*=(T s)
	{
		x *= s;
		y *= s;
		return *this;
	}
	Vec2& operator/=(T s)
	{
		x /= s;
		y /= s;
		return *this;
	}

	bool operator==(const Vec2& b) const { return x == b.x && y == b.y; }
	bool operator!=(const Vec2& b) const { return !(*this == b); }

	T length2() const { return x * x + y * y; }
	T length() const { return std::sqrt(length2()); }

	// Scales to unit length (multiplies by the reciprocal of the length); a zero vector becomes NaN.
	Vec2& normalise() { return *this *= T(1) / length(); }

	// "(x,y)", 4 decimals.
	std::string toString() const;

	T x, y;
};

template <class T>
inline Vec2<T> operator*(T s, const Vec2<T>& v)
{
	return v * s;
}

template <class T>
inline T dot(const Vec2<T>& a, const Vec2<T>& b)
{
	return a.x * b.x + a.y * b.y;
}

template <class T>
inline Vec2<T> normalise(const Vec2<T>& v)
{
	return v * (T(1) / v.length());
}

template <>
std::string Vec2<float>::toString() const;
template <>
std::string Vec2<double>::toString() const;
