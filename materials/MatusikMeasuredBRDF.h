#pragma once

#include "materials/IsotropicBSDF.h"
#include "materials/MatusikMeasuredBRDFExcep.h"

#include <string>
#include <vector>

// An isotropic BRDF in the published half-angle / difference-angle layout: red, green and blue blocks of
// 90 (theta_half) x 90 (theta_diff) x 180 (phi_diff) doubles, after three int32 dimensions. Channel scales
// 1/1500, 1.15/1500, 1.66/1500; negative (missing) samples read as 0. The spectral evaluate returns blue below
// 500 nm, red above 600 nm, green in between. The reader throws MatusikMeasuredBRDFExcep for an unreadable
// file and "Parse error while parsing file '<path>'" for a short one.
class MatusikMeasuredBRDF final : public IsotropicBSDF
{
public:
	explicit MatusikMeasuredBRDF(const std::string& path);

	float evaluate(float wavelength, float theta_in, float theta_out, float phi_in, float phi_out) const override;
	void evaluate(double theta_in, double phi_in, double theta_out, double phi_out, double& red, double& green,
	              double& blue) const;

	static constexpr size_t num_samples_per_channel = 90 * 90 * 180;

private:
	std::vector<double> samples;
};

// Rotation of v about the unit axis by angle (Rodrigues' formula).
void rotate_vector(const double v[3], const double axis[3], double angle, double out[3]);
