/*
 * Turns the scattered hits of one disc into a tabulated density over (u, v) and can draw that
 * table. compile estimates the density at each grid cell's centre from a tree over the hits, and
 * plot samples the table built from those estimates. valid, not the presence of a table, tells
 * whether the last compile found any density.
 */
#include "integrators/SPTDistribution.h"

#include "geometry/PointKDTree.h"
#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "integrators/SPTCellData.h"
#include "spectral/Distribution2.h"
#include "utils/Array2d.h"
#include "utils/Exception.h"

#include <algorithm>
#include <map>

namespace SmartPT
{

namespace
{
const int grid_size = 64;
const unsigned int plot_size = 800;
const int num_neighbours = 10;
} // namespace

SPTDistribution::SPTDistribution()
    : valid(false)
{
}

SPTDistribution::~SPTDistribution() {}

// Defaulted here, where Distribution2 is complete, because the unique_ptr member must be able to
// delete it.
SPTDistribution::SPTDistribution(SPTDistribution&&) noexcept = default;
SPTDistribution& SPTDistribution::operator=(SPTDistribution&&) noexcept = default;

void SPTDistribution::compile(ThreadContext& context, const SPTCellData& cell)
{
	if(cell.hits.empty())
	{
		valid = false;
		return;
	}
	std::vector<Vec3<float>> points;
	points.reserve(cell.hits.size());
	for(const Hit& h : cell.hits)
		points.push_back(Vec3<float>(h.u, h.v, 0));
	const PointKDTree tree(points);

	Array2d<double> grid(grid_size, grid_size);
	float m = 0;
	for(int j = 0; j < grid_size; ++j)
		for(int k = 0; k < grid_size; ++k)
		{
			// Cell centres in steps of 1/64: k = 0 gives u = 0.0078125 and k = 63 gives 0.9921875.
			const Vec3<float> q((float)((k + 0.5) * 0.015625), (float)((j + 0.5) * 0.015625), 0);
			int count = 0;
			const float R = tree.getNearestNPointsRadius(context, num_neighbours, q, 0.03125f, 0.5f, count);
			const float area = (float)(3.141592653589793 * R * R);
			// Ten hits within R = 0.1 give 10 / 0.0314, about 318.
			const float value = count > 0 ? (float)count / area : 0.0f;
			grid.elem(k, j) = value;
			m = std::max(m, value);
		}

	// An all-zero grid builds no table and leaves an older one in place, so check valid before
	// using getDistribution.
	if(m > 0)
		distribution = std::make_unique<Distribution2>("", grid);
	valid = m > 0;
}

void SPTDistribution::plot(const std::string& path)
{
	Image image(plot_size, plot_size);
	image.zero();
	// A first pass finds the largest sampled value, because colourForDensity scales against it.
	float m = 0;
	for(unsigned int i = 0; i < plot_size; ++i)
		for(unsigned int j = 0; j < plot_size; ++j)
			m = std::max(m, distribution->value(Vec2<double>((float)j / plot_size, (float)i / plot_size)));
	for(unsigned int i = 0; i < plot_size; ++i)
		for(unsigned int j = 0; j < plot_size; ++j)
			image.setPixel(
			    j, i,
			    colourForDensity(distribution->value(Vec2<double>((float)j / plot_size, (float)i / plot_size)), m));

	image.gammaCorrect(0.454545468f);
	Bitmap bitmap;
	image.copyToBitmap(bitmap);
	try
	{
		PNGDecoder::write(bitmap, std::map<std::string, std::string>(), path);
	}
	catch(const ImFormatExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
}

void SPTDistribution::print(std::ostream&) const {}

Colour3<float> colourForDensity(float d_, float m_)
{
	const double d = d_;
	const double m = m_;
	if(d < 0.25 * m)
		return Colour3<float>(0, 4.0f * d_ / m_, 1);
	// With m = 8, d = 3 falls in this quarter and gives blue (2 - 3) * 4 / 8 + 1 = 0.5.
	if(d < 0.5 * m)
		return Colour3<float>(0, 1, (float)((0.25 * m - d) * 4.0 / m + 1.0));
	if(d < 0.75 * m)
		return Colour3<float>((float)((d - 0.5 * m) * 4.0 / m), 1, 0);
	return Colour3<float>(1, (float)((0.75 * m - d) * 4.0 / m + 1.0), 0);
}

} // namespace SmartPT
