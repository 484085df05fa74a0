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

BasicMedium::BasicMedium(const std::string& name_, int32_t precedence_, float ior_, float cauchy_b_coeff_,
                         const Reference<VolumeParameter>& absorption_, std::unique_ptr<PhaseFunction> phase_function_,
                         const Reference<VolumeParameter>& scattering_, float step_size_)
    : Medium(name_, precedence_, false, !scattering_->isNearlyUniform())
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
	sigmaT(context, pos, SpectralVector::filled(wavelength), out);
	return out[0];
}

float BasicMedium::minSigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths) const
{
	SpectralVector s;
	sigmaT(context, pos, wavelengths, s);
	return minOf(s);
}

float BasicMedium::samplingSigma(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths) const
{
	if(scatteringVariesWithWavelength)
		return sigmaT(context, pos, wavelengths[7]);
	return minSigmaT(context, pos, wavelengths);
}

BasicMedium::MarchResult BasicMedium::march(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                            const SpectralVector& wavelengths, float dist, bool minimum) const
{
	auto extinction = [&](double t)
	{
		SpectralVector e;
		sigmaT(context, pointAt(pos, dir, t), wavelengths, e);
		if(minimum)
			e.set(minOf(e));
		return e;
	};
	const double d = dist;
	// Grid points k * h, counted with an integer so that t grows for any length.
	const double h = std::max((double)step_size, d / (double)max_march_steps);
	SpectralVector prev = extinction(0.0);
	SpectralVector tau = SpectralVector::filled(0.f);
	uint64_t k = 1;
	while((double)k * h < d)
	{
		const SpectralVector cur = extinction((double)k * h);
		for(int i = 0; i < 8; ++i)
			tau[i] += 0.5f * (float)h * (prev[i] + cur[i]);
		prev = cur;
		++k;
	}
	const double t = (double)k * h;
	const SpectralVector cur = extinction(t);
	const float x = (float)(d - (t - h));
	const float A = x / (float)h;
	MarchResult r;
	for(int i = 0; i < 8; ++i)
	{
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

float BasicMedium::probabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                           const SpectralVector& wavelengths, float dist) const
{
	if(!phase_function)
		return 1.f;
	if(homogeneous)
		return probabilityNotScatteredConstantExtinction(dist, samplingSigma(context, pos, wavelengths));
	return std::exp(-march(context, pos, dir, wavelengths, dist, true).tau[0]);
}

float BasicMedium::distancePDF(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                               const SpectralVector& wavelengths, float dist, float) const
{
	if(!phase_function)
		return 0.f;
	if(homogeneous)
		return distancePDFConstantExtinction(dist, samplingSigma(context, pos, wavelengths));
	const MarchResult r = march(context, pos, dir, wavelengths, dist, true);
	return (float)((double)r.extinction[0] * std::exp(-(double)r.tau[0]));
}

float BasicMedium::sampleDistance(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                  const SpectralVector& wavelengths, float u, float max_dist) const
{
	if(!phase_function)
		return no_scatter;
	if(homogeneous)
		return sampleDistanceConstantExtinction(u, samplingSigma(context, pos, wavelengths));

	const float target = -std::log(1.f - u);
	const double limit = (double)max_dist + (double)step_size;
	if(!(limit > (double)step_size))
		return no_scatter;
	float prev = minSigmaT(context, pos, wavelengths);
	double h = step_size;
	double t = h;
	float tau = 0.f;
	float cur;
	uint64_t k = 1;
	for(;;)
	{
		cur = minSigmaT(context, pointAt(pos, dir, t), wavelengths);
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
	const float a = (float)((double)(cur - prev) / (2.0 * h));
	float s;
	if(std::fabs((double)a) < 1e-5)
		s = (target - tau) / prev;
	else
	{
		const float c = tau - target;
		const float r = std::sqrt(prev * prev - 4.f * a * c);
		const float s1 = (r - prev) / (2.f * a);
		s = s1 >= 0.f && s1 <= (float)h ? s1 : (-prev - r) / (2.f * a);
	}
	return (float)((t - h) + (double)s);
}
