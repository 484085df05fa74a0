#pragma once

#include "spectral/SpectralVector.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

#include <algorithm>
#include <cmath>

class MTwister;

// Optics of a smooth interface: Fresnel reflectance of dielectrics and conductors, the
// dielectric amplitude coefficients and refraction. n1 is the index of the medium the light
// comes from, n2 the other side's; cos_i is in [0, 1]. Total internal reflection is a result:
// reflectance 1, coefficients (1, 1, 0, 0), or the refraction flag set. Pure and reentrant.
namespace MatUtils
{
template <class Real>
inline Real dielectricFresnelReflectance(Real n1, Real n2, Real cos_i)
{
	const Real sin_t = std::sqrt(1 - cos_i * cos_i) * n1 / n2;
	if(sin_t >= 1)
		return 1;
	const Real cos_t = std::sqrt(1 - sin_t * sin_t);
	const Real r_s = (n1 * cos_i - n2 * cos_t) / (n1 * cos_i + n2 * cos_t);
	const Real r_p = (n2 * cos_i - n1 * cos_t) / (n2 * cos_i + n1 * cos_t);
	return (r_s * r_s + r_p * r_p) * (Real)0.5;
}

// r_s, r_p: reflection of the perpendicular and parallel polarisations; t_s, t_p: transmission.
template <class Real>
inline void dielectricAmplitudeReflectionAndTransmissionCoefficients(Real n1, Real n2, Real cos_i, Real& r_s, Real& r_p,
                                                                     Real& t_s, Real& t_p)
{
	const Real sin_t = std::sqrt(std::max(1 - cos_i * cos_i, (Real)0)) * n1 / n2;
	if(sin_t >= 1)
	{
		r_s = r_p = 1;
		t_s = t_p = 0;
		return;
	}
	const Real cos_t = std::sqrt(1 - sin_t * sin_t);
	r_s = (n1 * cos_i - n2 * cos_t) / (n1 * cos_i + n2 * cos_t);
	r_p = (n2 * cos_i - n1 * cos_t) / (n2 * cos_i + n1 * cos_t);
	t_s = 1 + r_s;
	t_p = 2 * n1 * cos_i / (n2 * cos_i + n1 * cos_t);
}

// Refracts the propagation direction dir at a unit normal facing either side; out is a unit
// vector. Sets total_internal_reflection (and leaves out meaningless) when nothing is refracted.
template <class Real, class Vec>
inline void refractInSurface(const Vec& normal, const Vec& dir, Real n1, Real n2, Vec& out,
                             bool& total_internal_reflection)
{
	const Real eta = n1 / n2;
	const Real c = dot(normal, dir);
	const Real k = 1 - eta * eta * (1 - c * c);
	if(k < 0)
	{
		total_internal_reflection = true;
		return;
	}
	total_internal_reflection = false;
	const double root = c < 0 ? -std::sqrt((double)k) : std::sqrt((double)k);
	const Real t = (Real)(root - (double)c * (double)eta);
	out = normal * t + dir * eta;
	out = out / out.length();
}

// Unpolarised reflectance of a conductor of complex index n + ik at each of the 8 wavelengths.
void conductorFresnelReflectance(const SpectralVector& n, const SpectralVector& k, float cos_i, SpectralVector& out);

// Density of the normal distribution at x.
double evalNormalDist(double x, double mean, double sigma);

// Two independent normal deviates of standard deviation sigma (Marsaglia's polar method).
Vec2<double> boxMullerGaussian(double sigma, MTwister& rng);
} // namespace MatUtils
