/*
 * Samples and evaluates Rayleigh scattering in closed form: sampleDir inverts the cumulative
 * density that scatterPDF returns, and evaluate gives the same value at each wavelength.
 */
#include "materials/RayleighPhaseFunction.h"

#include "materials/ScatterFrame.h"

#include <algorithm>
#include <cmath>

Vec4f RayleighPhaseFunction::sampleDir(const Vec2<float>& u, const Vec4f&, const Vec4f& dir, float) const
{
	const double xi = u.x;
	// Solves c^3 + 3c = 4 - 8 xi through c = l - 1/l, where A is l cubed; xi = 0 gives A = 4.236,
	// l = 1.618, c = 1.
	const double A = (2.0 - 4.0 * xi) + std::sqrt(5.0 - 16.0 * xi + 16.0 * xi * xi);
	const double l = std::pow(A, 0.3333333333333333);
	// Rounding could otherwise leave the cosine just outside [-1, 1].
	const double c = std::clamp(l - 1.0 / l, -1.0, 1.0);
	return directionAroundAxis(dir, c, (double)u.y * 6.283185307179586);
}

float RayleighPhaseFunction::scatterPDF(const Vec4f&, const Vec4f& a, const Vec4f& b, float) const
{
	const float c = dot(a, b);
	return (float)((1.0 + (double)(c * c)) * 0.05968310365946075);
}

void RayleighPhaseFunction::evaluate(const Vec4f&, const Vec4f& a, const Vec4f& b, const SpectralVector&,
                                     SpectralVector& out) const
{
	const double c = dot(a, b);
	out.set((float)((1.0 + c * c) * 0.05968310365946075));
}
