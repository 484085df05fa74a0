#pragma once

#include "utils/Array2d.h"
#include "utils/Vec2.h"

// The camera's aperture over the unit square [0, 1)^2 (the lens disc is inscribed in it).
// Owned through a raw pointer by the camera and deleted through the virtual destructor.
// Immutable after construction: the render threads sample it without locks.
class Aperture
{
public:
	virtual ~Aperture() {}

	// Resizes map to the aperture's grid (RESOLUTION^2) and fills it with transmissions in [0, 1];
	// element (x, y) covers [x / N, (x + 1) / N) x [y / N, (y + 1) / N).
	virtual void getVisibilityMap(Array2d<double>& map) const = 0;
	// Maps two uniform numbers in [0, 1] to a point of [0, 1)^2 spread with constant density pdf()
	// over the open part.
	virtual Vec2<double> sampleAperture(const Vec2<float>& samples) const = 0;
	// The density of sampleAperture with respect to area on the unit square (4/pi for a circle).
	virtual double pdf() const = 0;
	// The transmission at a point of the unit square, 0 outside it.
	virtual double visibility(const Vec2<double>& p) const = 0;

	static constexpr unsigned int RESOLUTION = 1024;

protected:
	// The obstacle-map texel under p (1 for an empty map or a point outside the square).
	static float obstacleAt(const Array2d<float>& obstacle_map, const Vec2<double>& p);
};
