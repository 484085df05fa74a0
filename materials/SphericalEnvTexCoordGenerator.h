#pragma once

#include "materials/TexCoordGenerator.h"
#include "utils/Matrix3.h"

// Angular environment map of the rotated direction: the rotated +y direction maps to the centre (0.5, 0.5),
// directions towards -y approach the circle of radius 0.5 around it. The UV coordinates are not read.
class SphericalEnvTexCoordGenerator final : public TexCoordGenerator
{
public:
	explicit SphericalEnvTexCoordGenerator(const Matrix3<float>& rotation_)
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
