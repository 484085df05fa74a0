#pragma once

#include <cstddef>
#include <fftw3.h>

// A cached FFTW working set for 2-D real transforms of one padded size: a real buffer of
// height x width doubles (row-major), two half-spectrum buffers of height x (width / 2 + 1)
// complex values, and the forward (real to complex) and inverse (complex to real, unnormalised)
// plans between them. prepare rebuilds everything when the size changes. Plan creation and
// destruction are serialised over all plans (the FFTW planner is not thread-safe); executing
// different plans on different threads is safe. A failed allocation throws Tavrin::Exception
// "Failed to allocate buffer.".
class FFTPlan
{
public:
	FFTPlan();
	~FFTPlan();

	FFTPlan(const FFTPlan&) = delete;
	FFTPlan& operator=(const FFTPlan&) = delete;

	void prepare(int width, int height);

	int getWidth() const { return width; }
	int getHeight() const { return height; }
	size_t numReal() const { return (size_t)width * height; }
	size_t numComplex() const { return (size_t)height * (width / 2 + 1); }

	double* real() { return real_buf; }
	fftw_complex* spectrum(int i) { return i == 0 ? spec0 : spec1; }

	// real() -> spectrum(i).
	void forward(int i);
	// spectrum(i) -> real(), scaled by width * height; the spectrum is overwritten.
	void inverse(int i);

	// The smallest size >= n whose only prime factors are 2, 3, 5 and 7.
	static int goodSize(int n);

private:
	void release();

	int width;
	int height;
	double* real_buf;
	fftw_complex* spec0;
	fftw_complex* spec1;
	fftw_plan plan_forward;
	fftw_plan plan_inverse;
};
