#pragma once

#include "materials/Array4D.h"
#include "materials/CaptureBucket.h"
#include "materials/IsotropicBSDF.h"
#include "utils/Vec4f.h"

#include <istream>
#include <ostream>

// Accumulates scattered weight into buckets of (incident polar-angle bucket over [0, pi/2), wavelength bucket
// over [400, 700) nm, x and y buckets of the exitant-direction square) and estimates the BSDF of a bucket from
// them. Out-of-range buckets are ignored (accumulateScatter) or give 0 (evaluate, bucketBRDF). Stream form: the
// Array4D form, then int32 num_samples. Not thread-safe while accumulating.
class ScatterCapturer final : public IsotropicBSDF
{
public:
	ScatterCapturer(int num_theta_buckets, int num_wavelength_buckets, int num_x_buckets, int num_y_buckets,
	                int num_samples);
	// Throws StreamUtils::StreamUtilsExcep for a short or inconsistent stream.
	explicit ScatterCapturer(std::istream& stream);

	// dir: local coordinates, z along the normal.
	void accumulateScatter(int theta_bucket, const Vec4f& dir, float wavelength, float weight);
	float bucketBRDF(int theta_bucket, int wavelength_bucket, int x_bucket, int y_bucket) const;
	float evaluate(float wavelength, float theta_in, float theta_out, float phi_in, float phi_out) const override;
	void serialise(std::ostream& stream) const;

	const Array4D<CaptureBucket>& getBuckets() const { return buckets; }
	int getNumSamples() const { return num_samples; }

private:
	Array4D<CaptureBucket> buckets;
	int32_t num_samples;
};
