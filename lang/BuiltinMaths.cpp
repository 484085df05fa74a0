/*
 * Holds the built-in maths that is too long to inline: closed-form matrix inverses, and thin
 * forwards to the noise and console utilities.
 */
#include "lang/BuiltinMaths.h"

#include "graphics/PerlinNoise.h"
#include "utils/ConPrint.h"

#include <cmath>
#include <limits>

namespace Lang
{

Matrix2<float> inverseMatrix2(const Matrix2<float>& m)
{
	// A zero determinant is not tested here: s becomes infinite, and elements that are 0 turn into
	// NaN.
	const float s = 1.0f / (m.e[0] * m.e[3] - m.e[1] * m.e[2]);
	return Matrix2<float>(m.e[3] * s, -m.e[1] * s, -m.e[2] * s, m.e[0] * s);
}

Matrix3<float> inverseMatrix3(const Matrix3<float>& m)
{
	const float* e = m.e;
	const float d = e[0] * e[4] * e[8] + e[1] * e[5] * e[6] + e[2] * e[3] * e[7] - e[6] * e[4] * e[2] -
	                e[8] * e[1] * e[3] - e[7] * e[0] * e[5];
	if(d == 0)
	{
		const float nan = std::numeric_limits<float>::quiet_NaN();
		return Matrix3<float>(nan, nan, nan, nan, nan, nan, nan, nan, nan);
	}
	const float s = 1.0f / d;
	// Cofactor C(i, j) of the 2x2 minor without row i and column j.
	auto cof = [&](int i, int j)
	{
		int r[2], c[2];
		for(int k = 0, n = 0; k < 3; ++k)
			if(k != i)
				r[n++] = k;
		for(int k = 0, n = 0; k < 3; ++k)
			if(k != j)
				c[n++] = k;
		// For cof(0, 1) the rows are 1, 2 and the columns 0, 2, giving -(e[3] * e[8] - e[5] *
		// e[6]).
		const float minor = e[r[0] * 3 + c[0]] * e[r[1] * 3 + c[1]] - e[r[0] * 3 + c[1]] * e[r[1] * 3 + c[0]];
		return ((i + j) % 2 == 0) ? minor : -minor;
	};
	Matrix3<float> out;
	// Passing (c, r) transposes the cofactors into the adjugate, so cof(0, 1) lands in out.e[3].
	for(int r = 0; r < 3; ++r)
		for(int c = 0; c < 3; ++c)
			out.e[r * 3 + c] = cof(c, r) * s;
	return out;
}

float evalNoise(float x, float y, float z)
{
	return PerlinNoise::noise<float>(x, y, z);
}

float evalFBM(float x, float y, float z, int32_t octaves)
{
	return PerlinNoise::FBM<float>(x, y, z, (unsigned int)clampOctaves(octaves));
}

void printLine(const std::string& text)
{
	conPrint(text);
}

} // namespace Lang
