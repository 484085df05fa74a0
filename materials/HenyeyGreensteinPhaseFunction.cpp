/*
 * Samples and evaluates a scattering lobe around the direction of travel, with the asymmetry
 * looked up per wavelength. sampleDir inverts the cumulative distribution of the same function
 * that density evaluates, so both must treat extreme g alike. scatterPDF and evaluate reduce to
 * density on the cosine between the two directions.
 */
#include "materials/HenyeyGreensteinPhaseFunction.h"

#include "materials/ScatterFrame.h"

#include <algorithm>
#include <cmath>

HenyeyGreensteinPhaseFunction::HenyeyGreensteinPhaseFunction(const Reference<Spectrum>& g)
    : g_spectrum(g)
{
}

HenyeyGreensteinPhaseFunction::~HenyeyGreensteinPhaseFunction() {}

float HenyeyGreensteinPhaseFunction::density(float g, float c)
{
	float D;
	double numerator;
	if(g < -0.999f)
	{
		D = 1.9980011f + 1.998f * c;
		numerator = 0.0001590722598574428;
	}
	else
	{
		// The isnan test lets a NaN asymmetry through to the result; without it the comparison
		// would fail and NaN would silently become 0.999.
		const float gc = g <= 0.999f || std::isnan(g) ? g : 0.999f;
		const float g2 = gc * gc;
		D = 1.f + g2 - 2.f * gc * c;
		numerator = (1.0 - (double)g2) * 0.07957747154594767;
	}
	return (float)(numerator / ((double)D * std::sqrt((double)D)));
}

Vec4f HenyeyGreensteinPhaseFunction::sampleDir(const Vec2<float>& u, const Vec4f&, const Vec4f& dir,
                                               float wavelength) const
{
	const float g = g_spectrum->getValueForWavelen(wavelength);
	const float phi = (float)(u.x * 6.283185307179586);
	const float xi = u.y;
	float c;
	if(g < -0.999f)
	{
		// These constants are the general formula below with g fixed at -0.999, the limit density
		// applies too, so samples and PDF match.
		const float s = 0.0019989609718322754f / (1.9990001f - 1.998f * xi);
		c = (1.9980010390281677f - s * s) * -0.5005004940503051f;
	}
	else if(g > 0.999f)
	{
		const float s = 0.0019989609718322754f / (0.0009999871f + 1.998f * xi);
		c = (1.9980010390281677f - s * s) * 0.5005004940503051f;
	}
	else if(std::fabs((double)g) < 1e-4)
		c = 2.f * xi - 1.f;
	else
	{
		// With g = 0.5 and xi = 0.5, denom is 1, s is 0.75 and c is 0.6875; xi = 0 gives -1 and xi
		// = 1 gives 1. Near g = 0 the division by 2g breaks down, hence the uniform case above.
		const float denom = 1.f - g + 2.f * g * xi;
		const float s = (float)((double)(1.f - g * g) / (double)denom);
		c = (float)((double)(1.f + g * g - s * s) * (1.0 / (double)(2.f * g)));
	}
	return directionAroundAxis(dir, std::clamp((double)c, -1.0, 1.0), (double)phi);
}

float HenyeyGreensteinPhaseFunction::scatterPDF(const Vec4f&, const Vec4f& a, const Vec4f& b, float wavelength) const
{
	return density(g_spectrum->getValueForWavelen(wavelength), dot(a, b));
}

void HenyeyGreensteinPhaseFunction::evaluate(const Vec4f&, const Vec4f& a, const Vec4f& b,
                                             const SpectralVector& wavelengths, SpectralVector& out) const
{
	const float c = dot(a, b);
	if(g_spectrum->isUniform())
	{
		// One lookup serves the eight lanes when g does not vary with wavelength.
		out.set(density(g_spectrum->getValueForWavelen(wavelengths[0]), c));
		return;
	}
	SpectralVector g;
	g_spectrum->getValues(wavelengths, g);
	for(int i = 0; i < 8; ++i)
		out[i] = density(g[i], c);
}
