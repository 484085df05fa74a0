#pragma once

#include "materials/TexCoordGenerator.h"
#include "utils/Matrix3.h"

// Longitude/colatitude of the rotated position: s in [-0.5, 0.5], t in [-1, 0] (tiling wraps them);
// (0, 0) at the origin. The UV coordinates are not read.
class SphericalTexCoordGenerator final : public TexCoordGenerator
{
public:
	explicit SphericalTexCoordGenerator(const Matrix3<float>& rotation_)
	    : rotation(rotation_)
	{
	}

	Vec2<float> genTexCoords(const Vec3<double>& pos, const Vec2<float>& uv) const override;
	void getPartialDerivs(float& ds_du, float& ds_dv, float& dt_du, float& dt_dv) const override
	{
		ds_du = 1;
		ds_dv = 0;
		dt_du = 0;
		dt_dv = 1;
	}

private:
	Matrix3<float> rotation;
};
