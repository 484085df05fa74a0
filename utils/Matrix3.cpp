/*
 * Prints 3x3 matrices through one template shared by float and double, and builds float rotation
 * matrices from an axis and an angle.
 */
#include "utils/Matrix3.h"

#include "utils/StringUtils.h"

#include <cmath>

// floatToString and doubleToString with 4 decimals print a float alike.
template <class T>
static std::string matrix3ToString(const Matrix3<T>& m)
{
	std::string s;
	for(unsigned r = 0; r < 3; ++r)
	{
		// The separator goes before rows 1 and 2, so the text has no trailing newline.
		if(r > 0)
			s += "\n";
		s += "|" + doubleToString(m.e[3 * r], 4) + "," + doubleToString(m.e[3 * r + 1], 4) + "," +
		     doubleToString(m.e[3 * r + 2], 4) + "|";
	}
	return s;
}

template <>
std::string Matrix3<float>::toString() const
{
	return matrix3ToString(*this);
}

template <>
std::string Matrix3<double>::toString() const
{
	return matrix3ToString(*this);
}

template <>
Matrix3<float> Matrix3<float>::rotationMatrix(const Vec3<float>& axis, float angle)
{
	const float x = axis.x, y = axis.y, z = axis.z;
	const float c = std::cos(angle);
	const float s = std::sin(angle);
	const float t = 1.0f - c;
	// Rodrigues' formula: the t terms are symmetric, the s terms change sign across the diagonal.
	// Axis (0, 0, 1) and a quarter turn give rows (0, -1, 0), (1, 0, 0), (0, 0, 1), up to
	// rounding, which takes x to y.
	return Matrix3<float>(x * x * t + c, x * y * t - z * s, x * z * t + y * s, x * y * t + z * s, y * y * t + c,
	                      y * z * t - x * s, x * z * t - y * s, y * z * t + x * s, z * z * t + c);
}
