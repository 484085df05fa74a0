/*
 * Turns a weight grid into cumulative tables that can be sampled and queried for density. The
 * constructor fills marginal with running row sums and each row of conditional with running column
 * sums, both scaled to end at about 1. sample inverts these tables by binary search, row first,
 * and value recovers cell probabilities from differences between neighbouring entries.
 */
#include "graphics/PatternDistribution.h"

#include <algorithm>
#include <cassert>

PatternDistribution::PatternDistribution(const std::string& name_, const Array2d<double>& weights)
    : marginal(weights.getHeight())
    , conditional(weights.getWidth(), weights.getHeight())
    , recip_width(1.0 / (double)weights.getWidth())
    , recip_height(1.0 / (double)weights.getHeight())
    , name(name_)
{
	const size_t w = weights.getWidth();
	const size_t h = weights.getHeight();
	assert(w > 0 && h > 0);
	double running = 0;
	for(size_t y = 0; y < h; ++y)
	{
		double row_sum = 0;
		for(size_t x = 0; x < w; ++x)
			row_sum += weights.elem(x, y);
		running += row_sum;
		marginal[y] = (float)running;

		float* c = &conditional.elem(0, y);
		// An all-zero row would divide by zero below. Its marginal step is 0, so value still
		// returns 0 there.
		if(row_sum == 0)
		{
			std::fill(c, c + w, 1.f);
			continue;
		}
		c[0] = (float)weights.elem(0, y);
		for(size_t x = 1; x < w; ++x)
			c[x] = (float)weights.elem(x, y) + c[x - 1];
		const float r = (float)(1.0 / (double)c[w - 1]);
		for(size_t x = 0; x < w; ++x)
			c[x] *= r;
	}
	assert(marginal.back() > 0);
	const float r = 1.f / marginal.back();
	for(float& m : marginal)
		m *= r;
}

Vec2<double> PatternDistribution::sample(const Vec2<float>& s) const
{
	const size_t w = conditional.getWidth();
	const size_t h = conditional.getHeight();
	// With row sums 1 and 3, marginal is 0.25, 1: s.x = 0.5 picks row 1, fy is 0.5 / 0.75, and the
	// returned y is about 0.83.
	const size_t y = (size_t)(std::lower_bound(marginal.begin(), marginal.end(), s.x) - marginal.begin());
	// Rounding can leave the last entry just below 1, so an input above it finds no row.
	if(y >= h)
		return Vec2<double>(0, 0);
	const float* c = &conditional.elem(0, y);
	const size_t x = (size_t)(std::lower_bound(c, c + w, s.y) - c);
	if(x >= w)
		return Vec2<double>(0, 0);
	const float c_lo = x > 0 ? c[x - 1] : 0.f;
	const float m_lo = y > 0 ? marginal[y - 1] : 0.f;
	// The position inside the cell, measured down from its upper CDF value.
	const double fx = c[x] > c_lo ? (double)(c[x] - s.y) / (double)(c[x] - c_lo) : 0.5;
	const double fy = marginal[y] > m_lo ? (double)(marginal[y] - s.x) / (double)(marginal[y] - m_lo) : 0.5;
	return Vec2<double>(((double)x + fx) * recip_width, ((double)y + fy) * recip_height);
}

float PatternDistribution::value(const Vec2<double>& p) const
{
	const size_t w = conditional.getWidth();
	const size_t h = conditional.getHeight();
	const size_t x = std::min((size_t)std::max(0.0, p.x * (double)w), w - 1);
	const size_t y = std::min((size_t)std::max(0.0, p.y * (double)h), h - 1);
	const float* c = &conditional.elem(0, y);
	const float pc = x == 0 ? c[0] : c[x] - c[x - 1];
	const float pm = y == 0 ? marginal[0] : marginal[y] - marginal[y - 1];
	// A cell has area 1 / (w * h), so its probability is multiplied by w * h: 0.25 in a 2 x 2 grid
	// gives density 1.
	return (float)((double)w * (double)h * (double)(pm * pc));
}
