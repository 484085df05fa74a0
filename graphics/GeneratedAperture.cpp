/*
 * Validates the blade parameters, places one blocking disc per blade and rasterises what stays
 * open. The finished grid goes to GridAperture::init, which applies the obstacle map and prepares
 * sampling.
 */
#include "graphics/GeneratedAperture.h"

#include "graphics/ApertureExcep.h"

#include <cmath>
#include <vector>

GeneratedAperture::GeneratedAperture(int num_blades, double blade_offset, double blade_curvature_radius,
                                     double start_angle, const Array2d<float>& obstacle_map)
{
	if(num_blades < 3)
		throw ApertureExcep("num_blades must be >= 3");
	// The negated comparisons here and below also reject NaN.
	if(!(blade_offset > 0))
		throw ApertureExcep("blade_offset must be > 0");
	if(!(blade_curvature_radius >= blade_offset))
		throw ApertureExcep("blade_curvature_radius must be >= blade_offset");
	// blade_offset needs no finiteness test of its own, as it is at most blade_curvature_radius.
	if(num_blades > 1000 || !std::isfinite(blade_curvature_radius) || !std::isfinite(start_angle))
		throw ApertureExcep("Invalid aperture blade parameters.");

	const double r = blade_curvature_radius;
	const double r2 = r * r;
	std::vector<double> cx(num_blades), cy(num_blades);
	for(int k = 0; k < num_blades; ++k)
	{
		const double a = start_angle + 2.0 * M_PI * k / num_blades;
		// The disc's edge comes nearest the centre at blade_offset: with offset 0.8 and r = 2 the
		// disc sits at 2.8 and reaches in to 0.8.
		cx[k] = (blade_offset + r) * std::cos(a);
		cy[k] = (blade_offset + r) * std::sin(a);
	}

	const unsigned int n = RESOLUTION;
	Array2d<float> grid(n, n);
	for(unsigned int y = 0; y < n; ++y)
		for(unsigned int x = 0; x < n; ++x)
		{
			int open = 0;
			for(int sj = 0; sj < 2; ++sj)
				for(int si = 0; si < 2; ++si)
				{
					// [-1, 1]^2 across the square.
					const double px = (x + 0.25 + 0.5 * si) / n * 2.0 - 1.0;
					const double py = (y + 0.25 + 0.5 * sj) / n * 2.0 - 1.0;
					// Points on or beyond the unit circle count as closed, so the corners of the
					// square stay 0.
					if(px * px + py * py >= 1.0)
						continue;
					bool blocked = false;
					for(int k = 0; k < num_blades && !blocked; ++k)
					{
						const double dx = px - cx[k];
						const double dy = py - cy[k];
						blocked = dx * dx + dy * dy < r2;
					}
					open += blocked ? 0 : 1;
				}
			// Three open sub-samples of four give a transmission of 0.75.
			grid.elem(x, y) = (float)open * 0.25f;
		}
	init(std::move(grid), obstacle_map);
}
