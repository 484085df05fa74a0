/*
 * Turns an aperture's visibility map into a table of diffracted light and draws or evaluates
 * angular offsets from it. The constructor does the heavy work in order: shrink the map to the
 * pupil grid, transform it, square the magnitudes, normalise, then build the sampling
 * distribution. The table is independent of wavelength; sampleFilter and evaluate apply the
 * wavelength as a scale and are inverse mappings of each other.
 */
#include "graphics/DiffractionFilter.h"

#include "graphics/Aperture.h"
#include "graphics/Bitmap.h"
#include "graphics/FFTPlan.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/PNGDecoder.h"
#include "spectral/Distribution2.h"
#include "spectral/SpectralVector.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"

#include <algorithm>
#include <cmath>
#include <iostream>

namespace
{

void writePreview(const Array2d<double>& pattern, const std::string& path)
{
	const size_t n = pattern.getWidth();
	double max_val = 0;
	for(size_t i = 0; i < n * n; ++i)
		max_val = std::max(max_val, pattern.getData()[i]);
	// Six decades of log scale down from the peak.
	Bitmap bitmap((unsigned int)n, (unsigned int)n, 1, nullptr);
	for(size_t y = 0; y < n; ++y)
		for(size_t x = 0; x < n; ++x)
		{
			const double v = max_val > 0 ? pattern.elem(x, y) / max_val : 0;
			// A texel at a thousandth of the peak gives 1 - 3 / 6 = 0.5, mid-grey; a millionth or
			// less is black.
			const double l = v > 0 ? std::max(0.0, 1.0 + std::log10(v) / 6.0) : 0.0;
			*bitmap.getPixel((unsigned int)x, (unsigned int)y) = (unsigned char)std::lround(l * 255.0);
		}
	PNGDecoder::write(bitmap, {}, path);
}

} // namespace

DiffractionFilter::DiffractionFilter(double lens_radius_, const Aperture& aperture, const std::string& dir,
                                     bool write_preview)
    : lens_radius(lens_radius_)
{
	const unsigned int m = PUPIL_SIZE;
	const unsigned int n = PATTERN_SIZE;
	Array2d<double> vis;
	aperture.getVisibilityMap(vis);
	const size_t vw = vis.getWidth();
	const size_t vh = vis.getHeight();
	if(vw == 0 || vh == 0)
		throw Tavrin::Exception("Aperture visibility map is empty.");

	FFTPlan plan;
	plan.prepare((int)n, (int)n);
	double* real = plan.real();
	// Only the top-left M x M corner is filled below, so this clearing supplies the zero padding.
	std::fill(real, real + plan.numReal(), 0.0);
	// Box filter (area average) of the visibility map onto the M x M pupil grid.
	for(unsigned int y = 0; y < m; ++y)
	{
		const size_t y0 = y * vh / m;
		// A map smaller than the pupil grid would give empty ranges; at least one source row is
		// taken. With vh = 256, y = 0 would otherwise span rows 0 to 0.
		const size_t y1 = std::max(y0 + 1, (size_t)(y + 1) * vh / m);
		for(unsigned int x = 0; x < m; ++x)
		{
			const size_t x0 = x * vw / m;
			const size_t x1 = std::max(x0 + 1, (size_t)(x + 1) * vw / m);
			double sum = 0;
			for(size_t j = y0; j < y1; ++j)
				for(size_t i = x0; i < x1; ++i)
					sum += vis.elem(i, j);
			real[(size_t)y * n + x] = sum / (double)((y1 - y0) * (x1 - x0));
		}
	}
	plan.forward(0);

	// |F|^2 over the full spectrum from the half spectrum (F(-j, -k) = conj F(j, k)), shifted.
	const fftw_complex* f = plan.spectrum(0);
	// A real input's transform stores only columns 0 to n / 2, 513 of the 1024.
	const unsigned int half = n / 2 + 1;
	pattern.resize(n, n);
	double total = 0;
	for(unsigned int j = 0; j < n; ++j)
		for(unsigned int k = 0; k < n; ++k)
		{
			// Columns past the stored half are read from the mirrored point: j = 10, k = 600 uses
			// row 1014, column 424. The modulo keeps row 0 at row 0 instead of n.
			const unsigned int fj = k < half ? j : (n - j) % n;
			const unsigned int fk = k < half ? k : n - k;
			const double re = f[(size_t)fj * half + fk][0];
			const double im = f[(size_t)fj * half + fk][1];
			const double p = re * re + im * im;
			pattern.elem((k + n / 2) % n, (j + n / 2) % n) = p;
			total += p;
		}
	// The negated test also stops a NaN total before it is divided by.
	if(!(total > 0))
		throw Tavrin::Exception("Aperture is fully closed.");
	const double r = 1.0 / total;
	for(size_t i = 0; i < (size_t)n * n; ++i)
		pattern.getData()[i] *= r;

	distribution = std::make_unique<Distribution2>("diffraction_filter", pattern);

	if(write_preview)
	{
		const std::string path = FileUtils::join(dir, "diffraction_pattern_preview.png");
		try
		{
			writePreview(pattern, path);
		}
		catch(const ImFormatExcep& e)
		{
			std::cerr << "Failed to write diffraction pattern preview '" + path + "': " + e.what() + "\n";
		}
	}
}

DiffractionFilter::~DiffractionFilter() {}

Vec2<double> DiffractionFilter::getXYScale(double wavelength_m) const
{
	// At 500 nm with a lens radius of 0.01 m this is 5e-7 * 512 / 0.02 = 0.0128.
	const double s = wavelength_m * (double)PUPIL_SIZE / (2.0 * lens_radius);
	return Vec2<double>(s, s);
}

Vec2<double> DiffractionFilter::sampleFilter(const Vec2<float>& samples, double wavelength_nm) const
{
	const Vec2<double> p = distribution->sample(samples);
	const double s = getXYScale(wavelength_nm * 1e-9).x;
	const double h = 0.5 / PATTERN_SIZE;
	// Rows run downwards while the offset's y runs upwards, hence the minus sign; evaluate must
	// undo the same flip and half-texel shift.
	return Vec2<double>((p.x - 0.5 - h) * s, -(p.y - 0.5 - h) * s);
}

void DiffractionFilter::evaluate(const Vec2<double>& offset, const SpectralVector& wavelengths_nm,
                                 SpectralVector& out) const
{
	const double h = 0.5 / PATTERN_SIZE;
	for(unsigned int i = 0; i < 8; ++i)
	{
		// Stretching the unit square by s along both axes spreads its density over s * s, so the
		// value is divided by that below.
		const double s = getXYScale(wavelengths_nm[i] * 1e-9).x;
		const double u = offset.x / s + 0.5 + h;
		const double v = 0.5 + h - offset.y / s;
		// NaN coordinates fail the range test and give 0 as well.
		if(!(u >= 0 && u < 1 && v >= 0 && v < 1))
			out[i] = 0.f;
		else
			out[i] = (float)(distribution->value(Vec2<double>(u, v)) / (s * s));
	}
}
