#pragma once

#include "materials/IsotropicBSDF.h"

// 1 / pi above the surface, 0 when either polar angle is pi/2 or more.
class LambertianIsotropicBSDF final : public IsotropicBSDF
{
public:
	LambertianIsotropicBSDF() {}
	float evaluate(float, float theta_in, float theta_out, float, float) const override
	{
		if((double)theta_in >= 1.5707963267948966 || (double)theta_out >= 1.5707963267948966)
			return 0.f;
		return 0.31830987f;
	}
};
