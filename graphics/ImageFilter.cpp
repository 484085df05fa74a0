/*
 * Convolves two images by multiplying their spectra, one colour channel at a time. Both inputs
 * pass through the plan's single real buffer, so the filter is transformed into spectrum 1 before
 * the image overwrites the buffer and goes to spectrum 0. The product replaces spectrum 0, and its
 * inverse is read back from the same buffer.
 */
#include "graphics/ImageFilter.h"

#include "graphics/FFTPlan.h"
#include "graphics/Image.h"

#include <algorithm>

void ImageFilter::convolveImage(const Image& in, const Image& filter, Image& out, FFTPlan& plan)
{
	const int w = (int)in.getWidth();
	const int h = (int)in.getHeight();
	const int fw = (int)filter.getWidth();
	const int fh = (int)filter.getHeight();
	out.resize((unsigned int)w, (unsigned int)h);
	if(w == 0 || h == 0)
		return;
	if(fw == 0 || fh == 0)
	{
		out.zero();
		return;
	}
	// A full convolution is w + fw - 1 wide: 5 and 3 need at least 7.
	const int pw = FFTPlan::goodSize(w + fw - 1);
	const int ph = FFTPlan::goodSize(h + fh - 1);
	plan.prepare(pw, ph);
	double* real = plan.real();
	const size_t num_real = plan.numReal();
	const size_t num_complex = plan.numComplex();
	const int cx = fw / 2;
	const int cy = fh / 2;
	// FFTW's transforms are unnormalised, so a forward and inverse pair multiplies by the number
	// of samples.
	const double norm = 1.0 / (double)num_real;

	for(unsigned int c = 0; c < 3; ++c)
	{
		// The filter with its centre moved to the origin, wrapped.
		std::fill(real, real + num_real, 0.0);
		for(int y = 0; y < fh; ++y)
		{
			// For fw = 3 and pw = 8, filter columns 0, 1, 2 go to 7, 0, 1. Adding the padded size
			// keeps the remainder non-negative.
			double* row = real + (size_t)((y - cy + ph) % ph) * pw;
			for(int x = 0; x < fw; ++x)
				row[(x - cx + pw) % pw] = filter.getPixel((unsigned int)x, (unsigned int)y)[c];
		}
		plan.forward(1);

		std::fill(real, real + num_real, 0.0);
		for(int y = 0; y < h; ++y)
		{
			double* row = real + (size_t)y * pw;
			for(int x = 0; x < w; ++x)
				row[x] = in.getPixel((unsigned int)x, (unsigned int)y)[c];
		}
		plan.forward(0);

		fftw_complex* a = plan.spectrum(0);
		const fftw_complex* b = plan.spectrum(1);
		for(size_t i = 0; i < num_complex; ++i)
		{
			const double re = a[i][0] * b[i][0] - a[i][1] * b[i][1];
			const double im = a[i][0] * b[i][1] + a[i][1] * b[i][0];
			a[i][0] = re * norm;
			a[i][1] = im * norm;
		}
		plan.inverse(0);

		for(int y = 0; y < h; ++y)
		{
			const double* row = real + (size_t)y * pw;
			for(int x = 0; x < w; ++x)
				out.getPixel((unsigned int)x, (unsigned int)y)[c] = (float)row[x];
		}
	}
}
