#pragma once

#include "spectral/SpectralVector.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

// How a scattering medium redirects light. u: two uniform numbers; pos: point (w = 1); dir, dir_a, dir_b: unit
// directions (w = 0); wavelength in nm. Every kind depends on the directions only through cos = dot(a, b).
// Immutable and shared read-only by render threads; owned by its medium.
class PhaseFunction
{
public:
	virtual ~PhaseFunction() {}

	// A new unit direction; dir is the direction of travel before the scatter.
	virtual Vec4f sampleDir(const Vec2<float>& u, const Vec4f& pos, const Vec4f& dir, float wavelength) const = 0;
	// Solid-angle density of scattering from dir_a into dir_b.
	virtual float scatterPDF(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, float wavelength) const = 0;
	virtual void evaluate(const Vec4f& pos, const Vec4f& dir_a, const Vec4f& dir_b, const SpectralVector& wavelengths,
	                      SpectralVector& out) const = 0;
	virtual bool wavelengthDependent() const = 0;

	// Draws 100000 directions from a Henyey-Greenstein function (g = 0.6, 500 nm) and evaluates their densities;
	// checks nothing.
	static void test();
};
