#include "spectral/Distribution2.h"

#include <algorithm>
#include <cassert>

namespace
{

// The cell of a CDF c[0 .. n-1] (c[-1] = 0) chosen by u: the first entry >= u, moved onto a cell of
// non-zero mass: forward past empty cells, or back to the last non-empty cell when u lies beyond every
// entry or only empty cells follow. The CDF must have at least one non-empty cell.
size_t findCell(const float* c, size_t n, float u)
{
	size_t i = (size_t)(std::lower_bound(c, c + n, u) - c);
	auto empty = [c](size_t k) { return k == 0 ? !(c[0] > 0.f) : !(c[k] > c[k - 1]); };
	while(i < n && empty(i))
		++i;
	if(i == n)
	{
		i = n - 1;
		while(i > 0 && empty(i))
			--i;
	}
	return i;
}

// The position inside cell i, measured down from its upper CDF value, clamped to [0, 1].
double cellFraction(const float* c, size_t i, float u)
{
	const float lo = i > 0 ? c[i - 1] : 0.f;
	const double f = (double)(c[i] - u) / (double)(c[i] - lo);
	return std::clamp(f, 0.0, 1.0);
}

} // namespace

Distribution2::Distribution2(const std::string& name_, const Array2d<double>& weights)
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
		if(row_sum == 0)
		{
			// Never chosen by sample; value reads zero density here.
			std::fill(c, c + w, 0.f);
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

Distribution2::~Distribution2() {}

Vec2<double> Distribution2::sample(const Vec2<float>& s) const
{
	const size_t w = conditional.getWidth();
	const size_t h = conditional.getHeight();
	const size_t y = findCell(marginal.data(), h, s.x);
	const float* c = &conditional.elem(0, y);
	const size_t x = findCell(c, w, s.y);
	const double fx = cellFraction(c, x, s.y);
	const double fy = cellFraction(marginal.data(), y, s.x);
	return Vec2<double>(((double)x + fx) * recip_width, ((double)y + fy) * recip_height);
}

float Distribution2::value(const Vec2<double>& p) const
{
	const size_t w = conditional.getWidth();
	const size_t h = conditional.getHeight();
	const size_t x = std::min((size_t)std::max(0.0, p.x * (double)w), w - 1);
	const size_t y = std::min((size_t)std::max(0.0, p.y * (double)h), h - 1);
	const float* c = &conditional.elem(0, y);
	const float pc = x == 0 ? c[0] : c[x] - c[x - 1];
	const float pm = y == 0 ? marginal[0] : marginal[y] - marginal[y - 1];
	return (float)((double)w * (double)h * (double)(pm * pc));
}
