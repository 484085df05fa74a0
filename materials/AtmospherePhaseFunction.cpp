/*
 * Blends two phase functions by the local Rayleigh share f, which it asks of the medium. sampleDir
 * picks one of them with probability f, and scatterPDF weights their densities by f and 1 - f to
 * match.
 */
#include "materials/AtmospherePhaseFunction.h"

#include "materials/AtmosphereMedium.h"
#include "materials/HenyeyGreensteinPhaseFunction.h"
#include "materials/RayleighPhaseFunction.h"
#include "spectral/UniformSpectrum.h"

AtmospherePhaseFunction::AtmospherePhaseFunction(const AtmosphereMedium* medium_)
    : medium(medium_)
    , rayleigh(std::make_unique<RayleighPhaseFunction>())
    , hg(std::make_unique<HenyeyGreensteinPhaseFunction>(Reference<Spectrum>(new UniformSpectrum(0.794f))))
{
}

AtmospherePhaseFunction::~AtmospherePhaseFunction() {}

Vec4f AtmospherePhaseFunction::sampleDir(const Vec2<float>& u, const Vec4f& pos, const Vec4f& dir,
                                         float wavelength) const
{
	const float f = (float)medium->rayleighFraction(wavelength, pos);
	// The number that picks the branch is stretched back to [0, 1) and reused. With f = 0.6, u.x =
	// 0.3 becomes 0.5 for Rayleigh and u.x = 0.8 becomes 0.5 for the other. For u.x in [0, 1), f =
	// 0 or f = 1 avoids the branch that would divide by 0.
	if(u.x < f)
		return rayleigh->sampleDir(Vec2<float>(u.x / f, u.y), pos, dir, wavelength);
	return hg->sampleDir(Vec2<float>((float)(((double)u.x - f) / (1.0 - f)), u.y), pos, dir, wavelength);
}

float AtmospherePhaseFunction::scatterPDF(const Vec4f& pos, const Vec4f& a, const Vec4f& b, float wavelength) const
{
	const double f = medium->rayleighFraction(wavelength, pos);
	return (float)(f * rayleigh->scatterPDF(pos, a, b, wavelength) + (1.0 - f) * hg->scatterPDF(pos, a, b, wavelength));
}

void AtmospherePhaseFunction::evaluate(const Vec4f& pos, const Vec4f& a, const Vec4f& b,
                                       const SpectralVector& wavelengths, SpectralVector& out) const
{
	SpectralVector r, h;
	rayleigh->evaluate(pos, a, b, wavelengths, r);
	hg->evaluate(pos, a, b, wavelengths, h);
	for(int i = 0; i < 8; ++i)
	{
		// The share depends on wavelength, so it is computed per entry.
		const double f = medium->rayleighFraction(wavelengths[i], pos);
		out[i] = (float)(r[i] * f + h[i] * (1.0 - f));
	}
}
