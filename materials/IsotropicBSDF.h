#pragma once

// An isotropic BSDF evaluated from angles (radians; polar angles from the normal) at a wavelength in nm.
// Note the argument order: both polar angles, then both azimuths.
class IsotropicBSDF
{
public:
	virtual ~IsotropicBSDF() {}
	virtual float evaluate(float wavelength, float theta_in, float theta_out, float phi_in, float phi_out) const = 0;
};
