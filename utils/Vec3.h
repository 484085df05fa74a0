#pragma once

#include <cmath>
#include <string>

// Three-component value type over float or double: x, y, z and nothing else, so that an array of Vec3<float>
// is a packed run of three floats per element. Default construction leaves the components uninitialised.
template <class T>
class Vec3
{
public:
	Vec3() = default;
	Vec3(T x_, T y_, T z_)
	    : x(x_)
	    , y(y_)
	    , z(z_)
	{
	}

	T& operator[](unsigned i) { return i == 0 ? x : (i == 1 ? y : z); }
	const T& operator[](unsigned i) const { return i == 0 ? x : (i == 1 ? y : z); }

	Vec3 operator+(const Vec3& b) const { return Vec3(x + b.x, y + b.y, z + b.z); }
	Vec3 operator-(const Vec3& b) const { return Vec3(x - b.x, y - b.y, z - b.z); }
	Vec3 operator-() const { return Vec3(-x, -y, -z); }
	Vec3 operator*(T s) const { return Vec3(x * s, y * s, z * s); }
	Vec3 operator/(T s) const { return Vec3(x / s, y / s, z / s); }

	Vec3& operator+=(const Vec3& b)
	{
		x += b.x;
		y += b.y;
		z += b.z;
		return *this;
	}
	Vec3& operator-=(const Vec3& b)
	{
		x -= b.x;
		y -= b.y;
		z -= b.z;
		return *this;
	}
	Vec3& operator*=(T s)
	{
		x *= s;
		y *= s;
		z *= s;
		return *this;
	}
	Vec3& operator/=(T s)
	{
		x /= s;
		y /= s;
		z /= s;
		return *this;
	}

	bool operator==(const Vec3& b) const { return x == b.x && y == b.y && z == b.z; }
	bool operator!=(const Vec3& b) const { return !(*this == b); }

	T length2() const { return x * x + y * y + z * z; }
	T length() const { return std::sqrt(length2()); }

	// Scales to unit length (multiplies by the reciprocal of the length); a zero vector becomes NaN.
	Vec3& normalise() { return *this *= T(1) / length(); }

	// "(x,y,z)": float with "%f", double with 5 decimals.
	std::string toString() const;

	T x, y, z;
};

template <class T>
inline Vec3<T> operator*(T s, const Vec3<T>& v)
{
	return v * s;
}

template <class T>
inline T dot(const Vec3<T>& a, const Vec3<T>& b)
{
	return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <class T>
inline Vec3<T> cross(const Vec3<T>& a, const Vec3<T>& b)
{
	return Vec3<T>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

template <class T>
inline Vec3<T> normalise(const Vec3<T>& v)
{
	return v * (T(1) / v.length());
}

template <>
std::string Vec3<float>::toString() const;
template <>
std::string Vec3<double>::toString() const;
