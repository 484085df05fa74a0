#pragma once

#include "utils/Vec2.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"

struct SpectralVector;

// The sky as the rest of the renderer sees it: spectral radiance by world direction (z up), a direction
// sampler towards the sun with its density, and sun visibility from a surface. Immutable once built;
// queried from all render threads. Owners delete the model through this interface.
class SkyModelInterface
{
public:
	virtual ~SkyModelInterface() {}

	// Radiance (SI units) from unit direction dir at the 8 wavelengths (nm); hit_sun when dir lies in the
	// sun's disc.
	virtual void getSpectralRadiance(const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance,
	                                 bool& hit_sun) const = 0;
	// Density per steradian of sampleUnitdir.
	virtual double pdf(const Vec4f& dir) const = 0;
	virtual void sampleUnitdir(const Vec2<float>& samples, Vec4f& dir) const = 0;
	// Whether the sun can be seen from a surface facing v.
	virtual bool shouldSampleSkyLight(const Vec3<double>& v) const = 0;
};
