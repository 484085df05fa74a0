/*
 * Bins scattered weight by incident angle, wavelength and position on the exitant-direction
 * square, then turns a bin's total into a BSDF estimate. accumulateScatter adds to the bins, while
 * evaluate converts angles to bin indices and leaves range checks and normalisation to bucketBRDF.
 * serialise and the stream constructor must keep the same field order.
 */
#include "materials/ScatterCapturer.h"

#include "materials/Array4DStream.h"
#include "materials/ExitantDirectionSquare.h"
#include "spectral/CheckedStreamRead.h"

#include <algorithm>
#include <cmath>

namespace
{

// floor(v) as a bucket below n, or -1.
int64_t bucketOf(float v, uint32_t n)
{
	const float f = std::floor(v);
	// Written as a negation so that NaN is rejected too; casting it to an integer would be
	// undefined.
	if(!(f >= 0.f) || f >= (float)n)
		return -1;
	return (int64_t)f;
}

} // namespace

// Negative counts are raised to 0 before the unsigned cast, which would otherwise make them huge
// dimensions.
ScatterCapturer::ScatterCapturer(int num_theta_buckets, int num_wavelength_buckets, int num_x_buckets,
                                 int num_y_buckets, int num_samples_)
    : buckets((uint32_t)std::max(0, num_theta_buckets), (uint32_t)std::max(0, num_wavelength_buckets),
              (uint32_t)std::max(0, num_x_buckets), (uint32_t)std::max(0, num_y_buckets))
    , num_samples(num_samples_)
{
}

ScatterCapturer::ScatterCapturer(std::istream& stream)
    : num_samples(0)
{
	StreamUtils::read(stream, buckets);
	if(!CheckedStreamRead::readValue(stream, num_samples))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing sample count.");
}

void ScatterCapturer::accumulateScatter(int a, const Vec4f& v, float wavelength, float weight)
{
	float sx, sy;
	ExitantDirectionSquare::localDirectionToSquare(v[0], v[1], v[2], sx, sy);
	// With 10 wavelength buckets, 550 nm gives 10 * 150 / 300 = bucket 5.
	const int64_t j = bucketOf((float)buckets.d1 * (wavelength - 400.f) / 300.f, buckets.d1);
	const int64_t k = bucketOf((float)buckets.d2 * sx, buckets.d2);
	const int64_t l = bucketOf((float)buckets.d3 * sy, buckets.d3);
	if(a < 0 || (uint32_t)a >= buckets.d0 || j < 0 || k < 0 || l < 0)
		return;
	buckets.elem((uint32_t)a, (uint32_t)j, (uint32_t)k, (uint32_t)l).total += weight;
}

float ScatterCapturer::bucketBRDF(int a, int j, int k, int l) const
{
	if(a < 0 || j < 0 || k < 0 || l < 0 || (uint32_t)a >= buckets.d0 || (uint32_t)j >= buckets.d1 ||
	   (uint32_t)k >= buckets.d2 || (uint32_t)l >= buckets.d3)
		return 0.f;
	float theta, dphi, z;
	// The bucket's centre stands for all directions in it.
	ExitantDirectionSquare::squareToDirection(((float)k + 0.5f) / (float)buckets.d2,
	                                          ((float)l + 0.5f) / (float)buckets.d3, theta, dphi, z);
	z = std::clamp(z, -1.f, 1.f);
	// Solid angle of one bucket, an equal share of the sphere's 4 pi: 10 by 20 buckets give 0.0628
	// each.
	const float s = (1.f / (float)(buckets.d3 * buckets.d2)) * 12.566371f;
	// The factor d1 makes up for the samples being divided among the wavelength buckets.
	return (float)buckets.d1 * (1.f / (std::fabs(std::cos(std::acos(z))) * s)) / (float)num_samples *
	       buckets.elem((uint32_t)a, (uint32_t)j, (uint32_t)k, (uint32_t)l).total;
}

float ScatterCapturer::evaluate(float wavelength, float theta_in, float theta_out, float phi_in, float phi_out) const
{
	float x, y;
	ExitantDirectionSquare::directionToSquare(std::cos(theta_out), phi_out - phi_in, x, y);
	if(x >= 1.f || y >= 1.f)
		return 0.f;
	const int l = (int)std::floor((float)buckets.d3 * y);
	const int k = (int)std::floor((float)buckets.d2 * x);
	const int j = (int)std::floor((float)buckets.d1 * (wavelength - 400.f) / 300.f);
	// With 9 buckets, theta_in = 0.8 gives floor(4.58) = 4, while pi/2 gives 9, for which
	// bucketBRDF returns 0.
	const int a = (int)std::floor((float)buckets.d0 * theta_in / 1.5707964f);
	return bucketBRDF(a, j, k, l);
}

void ScatterCapturer::serialise(std::ostream& stream) const
{
	StreamUtils::write(stream, buckets);
	StreamUtils::writeBasic(stream, num_samples);
}
