#pragma once

#include "graphics/Aperture.h"

#include <cstdint>
#include <vector>

// An aperture given by a RESOLUTION^2 grid of transmissions. Sampling picks one of the open texels
// (transmission > 0) uniformly and a uniform point inside it: pdf = texels / open texels;
// visibility is the texel's transmission. A grid with no open texel throws ApertureExcep
// "Aperture image is fully closed.".
class GridAperture : public Aperture
{
public:
	void getVisibilityMap(Array2d<double>& map) const override;
	Vec2<double> sampleAperture(const Vec2<float>& samples) const override;
	double pdf() const override { return pdf_value; }
	double visibility(const Vec2<double>& p) const override;

protected:
	GridAperture() {}
	// Takes the grid (RESOLUTION^2, values in [0, 1]), multiplies it by the obstacle map and
	// builds the sampling table.
	void init(Array2d<float>&& grid, const Array2d<float>& obstacle_map);

private:
	Array2d<float> grid;
	std::vector<uint32_t> open_texels; // x + RESOLUTION * y
	double pdf_value = 0;
};
