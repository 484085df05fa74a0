#pragma once

#include "graphics/GridAperture.h"

#include <string>

// An aperture read from a PNG picture: its size must be square and a power of 2; the channel mean
// / 255 is box-filtered (or replicated) to the RESOLUTION^2 grid and multiplied by the obstacle map.
// Failures throw ApertureExcep.
class ImageAperture : public GridAperture
{
public:
	ImageAperture(const std::string& path, const Array2d<float>& obstacle_map);
};
