/*
 * Holds the FFTW buffers and the plan pair for one transform size. prepare must succeed before
 * forward or inverse, which share the one real buffer and choose a spectrum by index. A single
 * mutex serves all instances for plan creation and destruction; execution takes no lock.
 */
#include "graphics/FFTPlan.h"

#include "utils/Exception.h"

#include <cassert>
#include <mutex>

namespace
{

std::mutex& plannerMutex()
{
	static std::mutex m;
	return m;
}

} // namespace

FFTPlan::FFTPlan()
    : width(0)
    , height(0)
    , real_buf(nullptr)
    , spec0(nullptr)
    , spec1(nullptr)
    , plan_forward(nullptr)
    , plan_inverse(nullptr)
{
}

FFTPlan::~FFTPlan()
{
	release();
}

void FFTPlan::release()
{
	std::lock_guard<std::mutex> lock(plannerMutex());
	if(plan_forward)
		fftw_destroy_plan(plan_forward);
	if(plan_inverse)
		fftw_destroy_plan(plan_inverse);
	fftw_free(real_buf);
	fftw_free(spec0);
	fftw_free(spec1);
	// prepare calls release on its failure paths, so the nulls keep the destructor from freeing
	// twice.
	plan_forward = plan_inverse = nullptr;
	real_buf = nullptr;
	spec0 = spec1 = nullptr;
	width = height = 0;
}

void FFTPlan::prepare(int w, int h)
{
	assert(w > 0 && h > 0);
	if(w == width && h == height && plan_forward)
		return;
	// Must stay outside the locked block below: release takes the same non-recursive mutex.
	release();
	const size_t num_real = (size_t)w * h;
	const size_t num_complex = (size_t)h * (w / 2 + 1);
	real_buf = static_cast<double*>(fftw_malloc(num_real * sizeof(double)));
	spec0 = static_cast<fftw_complex*>(fftw_malloc(num_complex * sizeof(fftw_complex)));
	spec1 = static_cast<fftw_complex*>(fftw_malloc(num_complex * sizeof(fftw_complex)));
	if(!real_buf || !spec0 || !spec1)
	{
		release();
		throw Tavrin::Exception("Failed to allocate buffer.");
	}
	{
		std::lock_guard<std::mutex> lock(plannerMutex());
		// FFTW takes the row count first. Both plans are made on spec0; spec1 can stand in at
		// execution because fftw_malloc gives it the same alignment.
		plan_forward = fftw_plan_dft_r2c_2d(h, w, real_buf, spec0, FFTW_ESTIMATE);
		plan_inverse = fftw_plan_dft_c2r_2d(h, w, spec0, real_buf, FFTW_ESTIMATE);
	}
	if(!plan_forward || !plan_inverse)
	{
		release();
		throw Tavrin::Exception("Failed to allocate buffer.");
	}
	// Set last, so after a failure the size stays 0 and the next call rebuilds.
	width = w;
	height = h;
}

void FFTPlan::forward(int i)
{
	assert(plan_forward);
	fftw_execute_dft_r2c(plan_forward, real_buf, spectrum(i));
}

void FFTPlan::inverse(int i)
{
	assert(plan_inverse);
	fftw_execute_dft_c2r(plan_inverse, spectrum(i), real_buf);
}

int FFTPlan::goodSize(int n)
{
	// For n = 11, 11 leaves a remainder of 11 and 12 reduces to 1, so the result is 12.
	for(int m = n < 1 ? 1 : n;; ++m)
	{
		int r = m;
		for(int p : {2, 3, 5, 7})
			while(r % p == 0)
				r /= p;
		if(r == 1)
			return m;
	}
}
