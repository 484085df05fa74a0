#pragma once

#include "geometry/CoordFrame.h"
#include "utils/Vec3.h"

#include <vector>

// Three-dimensional axis-aligned box of doubles with a lazily computed list of its eight corners
// (x slowest, then y, then z, each from minimum to maximum).
class AABox
{
public:
	AABox();

	void reset();
	void enlargeToHold(const Vec3<double>& p);
	void enlargeToHold(const std::vector<Vec3<double>>& points);
	void enlargeToHold(const AABox& other);

	void calcCorners() const;
	const std::vector<Vec3<double>>& getCorners() const;

	void scale(float s);
	void setToLargeBox();

	bool pointInBox(const Vec3<double>& p) const;       // bounds included
	float getVolume() const;                            // 0 for an empty box
	bool doesOverlap(const AABox& other) const;         // touching boxes overlap
	double getDistToPoint(const Vec3<double>& p) const; // 0 inside
	void transformToParentFrame(const CoordFrame<double>& frame);

	// Slab test in single precision; hits when |end - start| is at least the entry distance (a box wholly
	// behind start on the ray's line has a negative entry and counts as hit).
	bool hitByRay(const Vec3<double>& start, const Vec3<double>& end, const Vec3<double>& dir) const;

	bool isEmpty() const { return !non_empty; }

	double x_min, x_max, y_min, y_max, z_min, z_max;

private:
	mutable std::vector<Vec3<double>> corners;
	bool non_empty;
	mutable bool corners_valid;
};
