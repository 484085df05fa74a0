/*
 * Applies an affine map to the surface UVs, with the matrix stored row by row. M = (2, 0; 0, 3)
 * and translation (0.5, 0) take (0.25, 0.5) to (1, 1.5).
 */
#pragma once

#include "materials/TexCoordGenerator.h"
#include "utils/Matrix2.h"

// (s, t) = M (u, v) + translation; the position is not read.
class UVTexCoordGenerator final : public TexCoordGenerator
{
public:
	UVTexCoordGenerator(const Matrix2<float>& m_, const Vec2<float>& translation_)
	    : m(m_)
	    , translation(translation_)
	{
	}

	Vec2<float> genTexCoords(const Vec3<double>&, const Vec2<float>& uv) const override
	{
		return Vec2<float>(m.e[0] * uv.x + m.e[1] * uv.y + translation.x,
		                   m.e[2] * uv.x + m.e[3] * uv.y + translation.y);
	}
	// Constant over the surface, so callers may cache them.
	void getPartialDerivs(float& ds_du, float& ds_dv, float& dt_du, float& dt_dv) const override
	{
		ds_du = m.e[0];
		ds_dv = m.e[1];
		dt_du = m.e[2];
		dt_dv = m.e[3];
	}

private:
	Matrix2<float> m;
	Vec2<float> translation;
};
