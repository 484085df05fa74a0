/*
 * Simplifies a histogram to a piecewise-linear density, integrates it to a CDF and inverts that to
 * draw samples. nodes and values run in parallel: the CDF and the density at the same x. Sampling
 * searches the nodes by CDF value and evaluation searches them by x; both then pass the segment
 * found to fillIndices, so a point gets its kept buckets by one rule.
 */
#include "spectral/PWLAdaptiveDistribution.h"

#include "spectral/CheckedStreamRead.h"
#include "utils/DouglasPeuckerAlg.h"
#include "utils/Plotter.h"
#include "utils/StreamUtils.h"

#include <algorithm>
#include <cmath>

PWLAdaptiveDistribution::PWLAdaptiveDistribution(const std::vector<float>& v, float tolerance,
                                                 std::vector<unsigned int>& kept_buckets)
{
	kept_buckets.clear();
	const size_t n = v.size();
	if(n == 0)
		return;
	std::vector<Vec2<float>> polyline;
	polyline.reserve(n + 2);
	// The end points repeat the first and last bucket values, which keeps the unsimplified density
	// flat over the outer half buckets.
	polyline.push_back(Vec2<float>(0.f, v[0]));
	for(size_t j = 0; j < n; ++j)
		polyline.push_back(Vec2<float>(((float)j + 0.5f) / (float)n, v[j]));
	polyline.push_back(Vec2<float>(1.f, v[n - 1]));

	std::vector<Vec2<float>> kept;
	std::vector<unsigned int> indices;
	DouglasPeuckerAlg::approximate(polyline, kept, indices, tolerance);

	std::vector<bool> marked(n, false);
	for(size_t i = 0; i < indices.size(); ++i)
	{
		const unsigned int r = indices[i];
		// Polyline point r stands for bucket r - 1, and the two end points for the outer buckets.
		// With n = 4, points 0, 1, 3, 4, 5 map to buckets 0, 0, 2, 3, 3; marking merges the
		// repeats into 0, 2, 3.
		const size_t bucket = i == 0 ? 0 : (i + 1 == indices.size() ? n - 1 : std::min<size_t>(r - 1, n - 1));
		marked[bucket] = true;
	}
	for(size_t b = 0; b < n; ++b)
		if(marked[b])
			kept_buckets.push_back((unsigned int)b);

	values.resize(kept.size());
	for(size_t i = 0; i < kept.size(); ++i)
		values[i] = kept[i].y;
	nodes.resize(kept.size());
	float running = 0.f;
	for(size_t i = 0; i < kept.size(); ++i)
	{
		if(i > 0)
			running += pdfIntegral(kept, (unsigned int)(i - 1));
		nodes[i] = Vec2<float>(kept[i].x, running);
	}
	// Nothing to normalise by. kept_buckets stays filled, so the caller still sees buckets for an
	// empty distribution.
	if(running == 0.f)
	{
		nodes.clear();
		values.clear();
		return;
	}
	// CDF and density take the same factor, so the density remains the slope of the CDF.
	const float recip = 1.f / running;
	for(size_t i = 0; i < nodes.size(); ++i)
	{
		nodes[i].y *= recip;
		values[i] *= recip;
	}
}

PWLAdaptiveDistribution::PWLAdaptiveDistribution(std::istream& stream)
{
	uint32_t num_nodes, num_values;
	if(!CheckedStreamRead::readValue(stream, num_nodes) || !CheckedStreamRead::readArray(stream, num_nodes, nodes))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: distribution nodes cut short.");
	if(!CheckedStreamRead::readValue(stream, num_values))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: missing value count.");
	// Positions found in nodes are used to index values, so the two lengths have to agree.
	if(num_values != num_nodes)
		throw StreamUtils::StreamUtilsExcep("Invalid distribution in stream: " + std::to_string(num_values) +
		                                    " values for " + std::to_string(num_nodes) + " nodes.");
	if(!CheckedStreamRead::readArray(stream, num_values, values))
		throw StreamUtils::StreamUtilsExcep("Read from stream failed: distribution values cut short.");
}

float PWLAdaptiveDistribution::pdfIntegral(const std::vector<Vec2<float>>& p, unsigned int k)
{
	// Integrates the line d * x + (ya - d * xa), which needs xb > xa. From (0, 1) to (0.5, 3), d
	// is 4 and the result is 0.5 + 0.5 = 1.
	const float xa = p[k].x, ya = p[k].y, xb = p[k + 1].x, yb = p[k + 1].y;
	const float d = (yb - ya) / (xb - xa);
	return d * 0.5f * (xb * xb - xa * xa) + (ya - d * xa) * (xb - xa);
}

// Segment k joins nodes k - 1 and k, and inner node i counts as kept bucket i - 1. With 6 nodes, k
// = 3 gives 1 and 2, while the end segments k = 1 and k = 5 give 0 twice and 3 twice. Testing k ==
// 1 first keeps a two-node distribution from getting index -1.
void PWLAdaptiveDistribution::fillIndices(size_t k, SampleResults& results) const
{
	const int num = (int)nodes.size();
	if(k == 1)
		results.index_0 = results.index_1 = 0;
	else if((int)k == num - 1)
		results.index_0 = results.index_1 = num - 3;
	else
	{
		results.index_0 = (int)k - 2;
		results.index_1 = (int)k - 1;
	}
}

bool PWLAdaptiveDistribution::sample(float u, float& x, SampleResults& results) const
{
	if(nodes.size() < 2 || u < 0.f)
		return false;
	// Finds the first node whose CDF exceeds u, which skips segments without mass. A u at or above
	// the last CDF entry, or NaN, finds none and fails.
	const auto it =
	    std::upper_bound(nodes.begin(), nodes.end(), u, [](float v, const Vec2<float>& n) { return v < n.y; });
	if(it == nodes.end())
		return false;
	const size_t k = (size_t)(it - nodes.begin());
	if(k == 0)
		return false; // only for a corrupt first CDF entry above 0
	const float xa = nodes[k - 1].x, xb = nodes[k].x;
	const float pa = values[k - 1], pb = values[k];
	const float h = 1.f / (xb - xa);
	const float l = (pb - pa) * h;
	const float m = l / 2.f;
	const float g = pa - l * xa;
	// Inside the segment the density is l * x + g, so the CDF equals u where m * x^2 + g * x + c =
	// 0. For density 0 to 2 over [0, 1] and u = 0.25: m = 1, g = 0, c = -0.25 and x = 0.5.
	const float c = -m * xa * xa + nodes[k - 1].y - xa * g - u;
	// A nearly flat segment is solved as a linear equation, since dividing by a tiny m would
	// magnify rounding errors.
	if(std::fabs(m) > 1e-5f)
	{
		const float disc = g * g - 4.f * m * c;
		if(disc < 0.f)
			return false;
		const float root = std::sqrt(disc);
		const float x0 = (root - g) / (2.f * m);
		const float x1 = (-g - root) / (2.f * m);
		// Just a root within the segment is a sample; if rounding leaves neither inside, the call
		// fails.
		if(x0 >= xa && x0 <= xb)
			x = x0;
		else if(x1 >= xa && x1 <= xb)
			x = x1;
		else
			return false;
	}
	else
		x = -c / g;
	fillIndices(k, results);
	const float t = (x - xa) * h;
	results.weight_0 = 1.f - t;
	results.weight_1 = t;
	return true;
}

float PWLAdaptiveDistribution::probDensity(float x, SampleResults& results) const
{
	// Set before the early returns, so a point outside reports index -1. By contrast, sample
	// leaves results untouched when it fails.
	results.index_0 = results.index_1 = -1;
	results.weight_0 = results.weight_1 = 0.5f;
	if(nodes.size() < 2 || x < 0.f)
		return 0.f;
	const auto it =
	    std::upper_bound(nodes.begin(), nodes.end(), x, [](float v, const Vec2<float>& n) { return v < n.x; });
	// An x equal to the last node has no node beyond it and so gets density 0.
	if(it == nodes.end() || it == nodes.begin())
		return 0.f;
	const size_t k = (size_t)(it - nodes.begin());
	const float xa = nodes[k - 1].x, xb = nodes[k].x;
	fillIndices(k, results);
	const float t = (x - xa) / (xb - xa);
	results.weight_0 = 1.f - t;
	results.weight_1 = t;
	return (1.f - t) * values[k - 1] + t * values[k];
}

void PWLAdaptiveDistribution::serialise(std::ostream& stream) const
{
	// The order must match the reads in the stream constructor, which compares the two counts.
	StreamUtils::writeBasic(stream, (uint32_t)nodes.size());
	StreamUtils::writeArray(stream, nodes.data(), nodes.size());
	StreamUtils::checkWrite(stream);
	StreamUtils::writeBasic(stream, (uint32_t)values.size());
	StreamUtils::writeArray(stream, values.data(), values.size());
	StreamUtils::checkWrite(stream);
}

void PWLAdaptiveDistribution::plot(const std::string& file_name, const std::string& title) const
{
	if(nodes.empty())
		return;
	std::vector<Plotter::DataSet> sets(2);
	sets[0].title = "CDF(x)";
	sets[1].title = "p'(x)";
	for(size_t i = 0; i < nodes.size(); ++i)
	{
		sets[0].points.push_back(nodes[i]);
		sets[1].points.push_back(Vec2<float>(nodes[i].x, values[i]));
	}
	Plotter::plot(file_name, title, "x", "y", sets);
}
