#pragma once

#include "utils/Array2d.h"
#include "utils/Vec2.h"

#include <memory>
#include <string>

class Aperture;
class Distribution2;
struct SpectralVector;

// The far-field (Fraunhofer) diffraction pattern of the camera's aperture and its sampling
// distribution. The aperture's visibility map is box-filtered to M x M (M = 512), zero-padded to
// N x N (N = 2M) and transformed; the pattern is |F|^2 with the zero frequency moved to texel
// (N / 2, N / 2), normalised to sum 1. Texel k of an axis stands for the angular offset
// (k / N - 0.5) * s, s = getXYScale(wavelength).x: sampling and evaluation shift points by half a
// texel so that the zero-frequency texel is centred on offset 0. Immutable once built.
class DiffractionFilter
{
public:
	// write_preview: also writes "diffraction_pattern_preview.png" (log scale) into dir; a failure
	// to write it is printed, not thrown.
	DiffractionFilter(double lens_radius, const Aperture& aperture, const std::string& dir, bool write_preview);
	~DiffractionFilter();

	DiffractionFilter(const DiffractionFilter&) = delete;
	DiffractionFilter& operator=(const DiffractionFilter&) = delete;

	// The angular extent of the whole pattern at the wavelength (metres): lambda * M / (2 r),
	// in both components.
	Vec2<double> getXYScale(double wavelength_m) const;
	// An angular offset drawn from the pattern at the wavelength (nanometres).
	Vec2<double> sampleFilter(const Vec2<float>& samples, double wavelength_nm) const;
	// For each of the 8 wavelengths (nanometres): the density of the pattern at the angular offset,
	// per unit solid angle (0 outside the pattern).
	void evaluate(const Vec2<double>& offset, const SpectralVector& wavelengths_nm, SpectralVector& out) const;

	static constexpr unsigned int PUPIL_SIZE = 512;       // M
	static constexpr unsigned int PATTERN_SIZE = 2 * 512; // N

	// N x N, element (k, j) = column k, row j; sums to 1.
	Array2d<double> pattern;

private:
	double lens_radius;
	std::unique_ptr<Distribution2> distribution;
};
