#pragma once

#include "utils/Matrix2.h"
#include "utils/Matrix3.h"

#include <cstdint>
#include <limits>
#include <string>

// Arithmetic of the built-ins that both back ends share, with the results the language defines where
// the processor would trap or loop: x / 0 = 0, x % 0 = 0, INT_MIN / -1 = INT_MIN, INT_MIN % -1 = 0,
// fbm octaves clamped to [0, 32], a singular mat3x3 inverse all NaN.
namespace Lang
{

constexpr int32_t MAX_FBM_OCTAVES = 32;

inline int32_t intDiv(int32_t a, int32_t b)
{
	if(b == 0)
		return 0;
	if(b == -1)
		return (int32_t)(0u - (uint32_t)a); // wraps for INT_MIN
	return a / b;
}

inline int32_t intMod(int32_t a, int32_t b)
{
	if(b == 0 || b == -1)
		return 0;
	return a % b;
}

inline int32_t intAbs(int32_t a)
{
	return a < 0 ? (int32_t)(0u - (uint32_t)a) : a;
}

// Toward zero; NaN and values outside the int range give INT_MIN.
inline int32_t truncateFloatToInt(float x)
{
	if(!(x > -2147483904.0f && x < 2147483648.0f))
		return std::numeric_limits<int32_t>::min();
	return (int32_t)x;
}

inline int32_t clampOctaves(int32_t octaves)
{
	return octaves < 0 ? 0 : (octaves > MAX_FBM_OCTAVES ? MAX_FBM_OCTAVES : octaves);
}

Matrix2<float> inverseMatrix2(const Matrix2<float>& m);
// The adjugate over the determinant (rule of Sarrus); every element NaN when the determinant is exactly 0.
Matrix3<float> inverseMatrix3(const Matrix3<float>& m);

// Noise built-ins over PerlinNoise (whose init must have run); fbm clamps its octave count first.
float evalNoise(float x, float y, float z);
float evalFBM(float x, float y, float z, int32_t octaves);

// Writes text as a console line through conPrint (the process-wide print mutex).
void printLine(const std::string& text);

} // namespace Lang
