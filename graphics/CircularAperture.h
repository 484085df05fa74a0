#pragma once

#include "graphics/Aperture.h"

// The open disc of radius 0.5 about (0.5, 0.5), times an optional obstacle map (empty: none).
// Sampling is uniform on the disc (pdf 4 / pi); points where the obstacle map blocks have
// visibility 0 and the camera draws again.
class CircularAperture : public Aperture
{
public:
	explicit CircularAperture(const Array2d<float>& obstacle_map);

	void getVisibilityMap(Array2d<double>& map) const override;
	Vec2<double> sampleAperture(const Vec2<float>& samples) const override;
	double pdf() const override;
	double visibility(const Vec2<double>& p) const override;

private:
	Array2d<float> obstacle_map;
};
