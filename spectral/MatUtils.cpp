/*
 * Evaluates conductor reflectance per wavelength without complex arithmetic, and provides the
 * normal density and a generator of normal deviates.
 */
#include "spectral/MatUtils.h"

#include "utils/MTwister.h"

namespace MatUtils
{
void conductorFresnelReflectance(const SpectralVector& n, const SpectralVector& k, float cos_i, SpectralVector& out)
{
	const float c = cos_i;
	const float c2 = c * c;
	for(int i = 0; i < 8; ++i)
	{
		// An approximation built on n^2 + k^2. At cos_i = 1 both polarisations agree: n = 1.5, k =
		// 0 gives 0.25 / 6.25 = 0.04.
		const float t = n[i] * n[i] + k[i] * k[i];
		const float two_nc = 2 * n[i] * c;
		const float r_par = (t * c2 - two_nc + 1) / (t * c2 + two_nc + 1);
		const float r_perp = (t - two_nc + c2) / (t + two_nc + c2);
		out[i] = (r_par + r_perp) * 0.5f;
	}
}

double evalNormalDist(double x, double mean, double sigma)
{
	return std::exp(-(x - mean) * (x - mean) / (2 * sigma * sigma)) / (sigma * 2.5066282746310002);
}

Vec2<double> boxMullerGaussian(double sigma, MTwister& rng)
{
	double u, v, s;
	do
	{
		u = 2 * (double)rng.unitRandom() - 1;
		v = 2 * (double)rng.unitRandom() - 1;
		s = u * u + v * v;
	} while(s >= 1 || s == 0); // s = 0 has no direction
	// With 0 < s < 1 the logarithm is negative, so the root is real.
	const double f = std::sqrt(-2 * std::log(s) / s) * sigma;
	return Vec2<double>(u * f, v * f);
}
} // namespace MatUtils
