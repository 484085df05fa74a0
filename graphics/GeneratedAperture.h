#pragma once

#include "graphics/GridAperture.h"

// An iris of num_blades curved blades, in units of the aperture radius: blade k is a disc of
// radius R = blade_curvature_radius centred at distance blade_offset + R from the centre in the
// direction start_angle + 2 pi k / num_blades (radians). The opening is the unit disc minus the
// blades, rasterised (2 x 2 samples per texel) and multiplied by the obstacle map. Bad parameters
// throw ApertureExcep.
class GeneratedAperture : public GridAperture
{
public:
	GeneratedAperture(int num_blades, double blade_offset, double blade_curvature_radius, double start_angle,
	                  const Array2d<float>& obstacle_map);
};
