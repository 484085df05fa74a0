#pragma once

#include "materials/AdaptiveMeasuredBRDFExcep.h"
#include "spectral/AdaptiveDistribution2D.h"
#include "utils/Vec2.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// An isotropic tabulated BSDF: per incident polar-angle bucket (over [0, pi/2)) an adaptive 2-D distribution over
// the exitant-direction square, whose buckets index a table of values per wavelength bucket (over [400, 700) nm).
// The distributions serve lookup, importance sampling and its density.
// File: uint32 magic 5676576, int32 N, int32 W, N distribution streams, uint32 V, V floats, uint32 terminator
// 78974345. The reader throws AdaptiveMeasuredBRDFExcep for an unreadable file, a bad magic or terminator, and
// for counts the file cannot hold or that the table does not cover, before allocating for them.
// Immutable after reading; queries are const and lock-free.
class AdaptiveMeasuredBRDF
{
public:
	explicit AdaptiveMeasuredBRDF(const std::string& path);
	AdaptiveMeasuredBRDF(int num_theta_in_buckets, int num_wavelength_buckets,
	                     const std::vector<AdaptiveDistribution2D>& distributions, std::vector<float>& values);

	void serialise(std::ostream& stream) const;

	// Angles in radians; the wavelength is clamped to the table's wavelength buckets.
	float evaluate(float wavelength, float theta_in, float phi_in, float theta_out, float phi_out) const;
	bool sample(const Vec2<float>& u, float wavelength, float theta_in, float& theta_out, float& dphi) const;
	// Density of sample per steradian; -1 for an incident angle outside the table.
	float samplingPD(float wavelength, float theta_in, float theta_out, float dphi) const;

	static void getThetaAndPhiOutForBucketCentre(int x_bucket, int y_bucket, int num_x_buckets, int num_y_buckets,
	                                             float& theta_out, float& dphi);
	static float getUseCosThetaForBucket(int x_bucket, int y_bucket, int num_x_buckets, int num_y_buckets);
	void invariant() const {}

	static constexpr uint32_t MAGIC_NUM = 5676576;
	static constexpr uint32_t HEADER_TERMINATOR_MAGIC_NUM = 78974345;

private:
	// The incident bucket, or -1.
	int thetaInBucket(float theta_in) const;
	// Checks that the value table covers every bucket number of the distributions.
	void checkTable(const std::string& where) const;

	int32_t num_theta_in_buckets;
	int32_t num_wavelength_buckets;
	std::vector<AdaptiveDistribution2D> theta_in_distributions;
	std::vector<float> bucket_values;
};
