#pragma once

#include "materials/MeasuredBRDFExcep.h"
#include "utils/Vec2.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Distribution2;

// An isotropic BRDF tabulated on a regular grid of (wavelength over [400, 700) nm, incident polar angle and
// exitant polar angle over [0, pi/2), relative azimuth over [0, 2 pi)) buckets, with one Distribution2 per
// incident bucket over (theta_out / (pi/2), dphi / (2 pi)) for importance sampling.
// File: uint32 magic 4847483, int32 K, J, L, M, then K * J * L * M floats (wavelength slowest, azimuth fastest).
// The reader throws MeasuredBRDFExcep for an unreadable file, a bad magic, negative counts, and
// "Parse error while parsing file '<path>'" for a file shorter than its counts say (checked before allocating).
// Incident angles outside [0, pi/2) sample nothing (theta_out = dphi = 0) and have density 0, as do incident
// buckets whose table holds no positive value. Immutable; queries are const and lock-free.
class MeasuredBRDF
{
public:
	explicit MeasuredBRDF(const std::string& path);
	~MeasuredBRDF();

	float evaluate(float wavelength, float theta_in, float phi_in, float theta_out, float phi_out) const;
	void sample(const Vec2<float>& u, float wavelength, float theta_in, float& theta_out, float& dphi) const;
	// Per steradian.
	float samplingPD(float wavelength, float theta_in, float theta_out, float dphi) const;

	static constexpr uint32_t MAGIC_NUM = 4847483;

private:
	const Distribution2* distributionFor(float theta_in) const;

	int32_t num_wavelength_buckets;
	int32_t num_theta_in_buckets;
	int32_t num_theta_out_buckets;
	int32_t num_phi_out_buckets;
	std::vector<float> values;
	std::vector<std::unique_ptr<Distribution2>> theta_in_distributions;
};
