/*
 * Answers extinction, transmittance and distance-sampling queries from an absorption and a
 * scattering parameter. If both are homogeneous, one evaluation at the ray's start is enough.
 * Otherwise march integrates the extinction up to a given distance, and sampleDistanceInLane steps
 * along the ray until the optical depth reaches a random target. Sampling and its densities take
 * their extinction from laneSigma, whereas transmittance uses the separate value of each
 * wavelength.
 */
#include "materials/BasicMedium.h"

#include "materials/PhaseFunction.h"

#include <algorithm>
#include <cmath>

namespace
{

constexpr float no_scatter = 3.4028235e+38f;

float minOf(const SpectralVector& v)
{
	float m = v[0];
	for(int i = 1; i < 8; ++i)
		m = std::min(m, v[i]);
	return m;
}

Vec4f pointAt(const Vec4f& pos, const Vec4f& dir, double t)
{
	return pos + dir * (float)t;
}

} // namespace

// absorption_ and scattering_ must not be null, as they are dereferenced in this list. NaN needs
// its own test for step_size because comparing it with < gives false; a step of at least 1e-5
// keeps the marching loops moving forward.
BasicMedium::BasicMedium(const std::string& name_, int32_t precedence_, float ior_, float cauchy_b_coeff_,
                         const Reference<VolumeParameter>& absorption_, std::unique_ptr<PhaseFunction> phase_function_,
                         const Reference<VolumeParameter>& scattering_, float step_size_)
    : LaneSampledMedium(name_, precedence_, false, !scattering_->isNearlyUniform())
    , ior(ior_)
    , cauchy_b_coeff(cauchy_b_coeff_)
    , absorption(absorption_)
    , phase_function(std::move(phase_function_))
    , scattering(scattering_)
    , homogeneous(absorption_->isHomogeneous() && scattering_->isHomogeneous())
    , step_size(step_size_ < 1e-5f || std::isnan(step_size_) ? 1e-5f : step_size_)
{
}

BasicMedium::~BasicMedium() {}

void BasicMedium::sigmaScatter(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                               SpectralVector& out) const
{
	scattering->eval(context, pos, wavelengths, out);
}

void BasicMedium::sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                         SpectralVector& out) const
{
	absorption->eval(context, pos, wavelengths, out);
	SpectralVector s;
	scattering->eval(context, pos, wavelengths, s);
	out += s;
}

float BasicMedium::sigmaT(ThreadContext& context, const Vec4f& pos, float wavelength) const
{
	SpectralVector out;
	// Repeats the one wavelength in 8 lanes to reuse the vector path, then reads lane 0.
	sigmaT(context, pos, SpectralVector::filled(wavelength), out);
	return out[0];
}

SpectralVector BasicMedium::laneSigma(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths) const
{
	SpectralVector s;
	sigmaT(context, pos, wavelengths, s);
	// With the minimum in the lanes, the chance of not scattering is at least as large as the
	// transmittance of each wavelength.
	if(!scatteringVariesWithWavelength)
		s.set(minOf(s));
	return s;
}

BasicMedium::MarchResult BasicMedium::march(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                            const SpectralVector& wavelengths, float dist, bool lanes) const
{
	auto extinction = [&](double t)
	{
		const Vec4f p = pointAt(pos, dir, t);
		if(lanes)
			return laneSigma(context, p, wavelengths);
		SpectralVector e;
		sigmaT(context, p, wavelengths, e);
		return e;
	};
	// A dist of 10000 with a step_size of 0.001 would need 10^7 steps, so h becomes 10000 /
	// 4194304, about 0.0024.
	const double d = dist;
	// Grid points k * h, counted with an integer so that t grows for any length.
	const double h = std::max((double)step_size, d / (double)max_march_steps);
	SpectralVector prev = extinction(0.0);
	SpectralVector tau = SpectralVector::filled(0.f);
	uint64_t k = 1;
	// Adds the full intervals that end before d; the interval holding d is handled after the loop.
	// With h = 1 and d = 2.5 the loop covers 0 to 2, leaving t = 3, x = 0.5 and A = 0.5.
	while((double)k * h < d)
	{
		const SpectralVector cur = extinction((double)k * h);
		for(int i = 0; i < 8; ++i)
			tau[i] += 0.5f * (float)h * (prev[i] + cur[i]);
		prev = cur;
		++k;
	}
	const double t = (double)k * h;
	// This grid point may lie up to one step beyond dist.
	const SpectralVector cur = extinction(t);
	const float x = (float)(d - (t - h));
	const float A = x / (float)h;
	MarchResult r;
	for(int i = 0; i < 8; ++i)
	{
		// Integral of the linear interpolation from prev to cur over its first x metres. With prev
		// = 1, cur = 3, h = 1 and x = 0.5 it adds 0.75, and the extinction at that point is 2.
		tau[i] += 0.5f * x * ((2.f - A) * prev[i] + A * cur[i]);
		r.extinction[i] = prev[i] + A * (cur[i] - prev[i]);
	}
	r.tau = tau;
	return r;
}

void BasicMedium::transmittance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir, float dist,
                                const SpectralVector& wavelengths, SpectralVector& out) const
{
	if(homogeneous)
	{
		SpectralVector s, a;
		scattering->eval(context, pos, wavelengths, s);
		absorption->eval(context, pos, wavelengths, a);
		for(int i = 0; i < 8; ++i)
			out[i] = std::exp(-(a[i] + s[i]) * dist);
		return;
	}
	const MarchResult r = march(context, pos, dir, wavelengths, dist, false);
	for(int i = 0; i < 8; ++i)
		out[i] = std::exp(-r.tau[i]);
}

void BasicMedium::laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                   const SpectralVector& wavelengths, float dist, SpectralVector& pdf,
                                   SpectralVector& not_scattered) const
{
	// Density 0 and survival 1 match the no_scatter result of sampleDistanceInLane. Absorption
	// still shows up in transmittance.
	if(!phase_function)
	{
		pdf.set(0.f);
		not_scattered.set(1.f);
		return;
	}
	if(homogeneous)
	{
		constantExtinctionLanePDFs(dist, laneSigma(context, pos, wavelengths), pdf, not_scattered);
		return;
	}
	const MarchResult r = march(context, pos, dir, wavelengths, dist, true);
	for(int j = 0; j < 8; ++j)
	{
		const double survive = std::exp(-(double)r.tau[j]);
		not_scattered[j] = (float)survive;
		pdf[j] = (float)((double)r.extinction[j] * survive);
	}
}

float BasicMedium::sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                        const SpectralVector& wavelengths, int lane, float u, float max_dist) const
{
	if(!phase_function)
		return no_scatter;
	// max_dist is not applied here, so the result may lie beyond it.
	if(homogeneous)
		return sampleDistanceConstantExtinction(u, laneSigma(context, pos, wavelengths)[lane]);

	const float target = -std::log(1.f - u);
	// The extra step lets the interval that contains max_dist be tested before the loop gives up.
	const double limit = (double)max_dist + (double)step_size;
	if(!(limit > (double)step_size))
		return no_scatter;
	float prev = laneSigma(context, pos, wavelengths)[lane];
	double h = step_size;
	double t = h;
	float tau = 0.f;
	float cur;
	uint64_t k = 1;
	for(;;)
	{
		cur = laneSigma(context, pointAt(pos, dir, t), wavelengths)[lane];
		// tau stays the depth at the interval's start until the interval is passed, because the
		// solution below starts from there.
		const float tau_end = (cur + prev) * 0.5f * (float)h + tau;
		if(tau_end >= target)
			break;
		// Past the step budget the step grows by 0.1% a step, so even an unbounded stretch of zero extinction
		// ends (in about 10^5 further steps).
		if(++k > max_march_steps)
			h *= 1.001;
		t += h;
		tau = tau_end;
		if(limit <= t)
			return no_scatter;
		prev = cur;
	}
	// Extinction inside the interval is prev + 2 * a * s, so the depth gained is prev * s + a * s
	// * s. Setting that to target - tau gives the quadratic solved below.
	const float a = (float)((double)(cur - prev) / (2.0 * h));
	float s;
	// For a nearly constant extinction the quadratic would divide by almost 0, so the linear
	// equation is used.
	if(std::fabs((double)a) < 1e-5)
		s = (target - tau) / prev;
	else
	{
		const float c = tau - target;
		const float r = std::sqrt(prev * prev - 4.f * a * c);
		const float s1 = (r - prev) / (2.f * a);
		// Takes the root that lies inside the interval. With prev = 1, cur = 3, h = 1 and 0.75
		// still to gain, a = 1, r = 2 and s1 = 0.5.
		s = s1 >= 0.f && s1 <= (float)h ? s1 : (-prev - r) / (2.f * a);
	}
	// t is the interval's end, so s is counted from t - h.
	return (float)((t - h) + (double)s);
}
