#include "materials/AtmosphereMedium.h"

#include "materials/AtmospherePhaseFunction.h"

#include <cmath>

namespace
{

constexpr double rayleigh_altitude_factor = 0.00012509382036527395;
constexpr double aerosol_altitude_factor = 0.0008333333333333334;
constexpr double rayleigh_numerator = 1112925.0;
constexpr float sampling_step = 3000.f;
constexpr int transmittance_steps = 20;

double lambda4(float wavelength)
{
	const float l2 = wavelength * wavelength;
	return (double)(l2 * l2);
}

} // namespace

AtmosphereMedium::AtmosphereMedium(const std::string& name_, int32_t precedence_, double turbidity_,
                                   const Vec4f& centre_)
    : Medium(name_, precedence_, false, true)
    , centre(centre_[0], centre_[1], centre_[2], 1.f)
    , phase_function(std::make_unique<AtmospherePhaseFunction>(this))
    , turbidity(turbidity_)
    , aerosol_coeff((turbidity_ - 1.0) * 1.2162283488739053e-05)
{
}

AtmosphereMedium::~AtmosphereMedium() {}

const PhaseFunction* AtmosphereMedium::getPhaseFunction() const
{
	return phase_function.get();
}

double AtmosphereMedium::altitude(const Vec4f& pos) const
{
	const Vec4f p(pos[0], pos[1], pos[2], 1.f);
	const double h = (double)(centre - p).length() - earth_radius;
	return h <= 0 ? 0.0 : h;
}

double AtmosphereMedium::rayleigh(float wavelength, double h)
{
	return rayleigh_numerator / lambda4(wavelength) * std::exp(-rayleigh_altitude_factor * h);
}

double AtmosphereMedium::aerosol(double h) const
{
	return aerosol_coeff * std::exp(-aerosol_altitude_factor * h);
}

double AtmosphereMedium::rayleighFraction(float wavelength, const Vec4f& pos) const
{
	const double h = altitude(pos);
	const double r = rayleigh(wavelength, h);
	return r / (aerosol(h) + r);
}

double AtmosphereMedium::sigmaScatter(float wavelength, const Vec4f& pos) const
{
	return rayleigh(wavelength, altitude(pos));
}

double AtmosphereMedium::averageSigmaScatter(float wavelength, const Vec4f&) const
{
	return (rayleigh_numerator / lambda4(wavelength) + aerosol_coeff) * 0.5;
}

void AtmosphereMedium::sigmaScatter(ThreadContext&, const Vec4f& pos, const SpectralVector& wavelengths,
                                    SpectralVector& out) const
{
	const double h = altitude(pos);
	const double m = aerosol(h);
	for(int i = 0; i < 8; ++i)
		out[i] = (float)(rayleigh(wavelengths[i], h) + m);
}

void AtmosphereMedium::sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                              SpectralVector& out) const
{
	sigmaScatter(context, pos, wavelengths, out);
}

float AtmosphereMedium::sigmaT(ThreadContext&, const Vec4f& pos, float wavelength) const
{
	const double h = altitude(pos);
	return (float)(rayleigh(wavelength, h) + aerosol(h));
}

void AtmosphereMedium::transmittance(ThreadContext&, const Vec4f& pos, const Vec4f& dir, float dist,
                                     const SpectralVector& wavelengths, SpectralVector& out) const
{
	const double delta = (double)dist / transmittance_steps;
	double sr = 0, sm = 0, t = 0;
	for(int k = 1; k <= transmittance_steps; ++k)
	{
		t += delta;
		const double h = altitude(pos + dir * (float)t);
		sr += std::exp(-rayleigh_altitude_factor * h);
		sm += std::exp(-aerosol_altitude_factor * h);
	}
	for(int i = 0; i < 8; ++i)
		out[i] = (float)std::exp(-(sm * aerosol_coeff + rayleigh_numerator / lambda4(wavelengths[i]) * sr) * delta);
}

float AtmosphereMedium::probabilityNotScattered(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                                const SpectralVector& wavelengths, float dist) const
{
	SpectralVector t;
	transmittance(context, pos, dir, dist, wavelengths, t);
	return t[7];
}

float AtmosphereMedium::distancePDF(ThreadContext& context, const Vec4f& pos, const Vec4f& dir,
                                    const SpectralVector& wavelengths, float dist, float) const
{
	SpectralVector t;
	transmittance(context, pos, dir, dist, wavelengths, t);
	return (float)(rayleigh(wavelengths[7], altitude(pos)) * t[7]);
}

float AtmosphereMedium::sampleDistance(ThreadContext&, const Vec4f& pos, const Vec4f& dir,
                                       const SpectralVector& wavelengths, float u, float) const
{
	const float wavelength = wavelengths[7];
	const float target = -std::log(1.f - u);
	float t = 0.f;
	float tau = 0.f;
	float sigma;
	for(;;)
	{
		sigma = (float)rayleigh(wavelength, altitude(pos + dir * t));
		if(sigma == 0.f)
			return 3.4028235e+38f;
		if(tau + sampling_step * sigma > target)
			break;
		t += sampling_step;
		tau += sampling_step * sigma;
	}
	const float f = (target - tau) / (sampling_step * sigma);
	return (1.f - f) * t + f * (t + sampling_step);
}
