/*
 * Normalises tabulated values into a density and inverts its running integral to draw samples. The
 * constructor integrates the raw values, divides them by the total and only then builds cdf, so
 * pdf and sample work from the same normalised table. sample finds a segment by binary search in
 * cdf and solves that segment's equation for x.
 */
#include "spectral/PiecewiseLinearPDF.h"

#include <algorithm>
#include <cassert>
#include <cmath>

PiecewiseLinearPDF::PiecewiseLinearPDF(double x_min_, double x_max_, const std::vector<double>& values_)
    : x_min(x_min_)
    , x_max(x_max_)
    , step((x_max_ - x_min_) / (double)(values_.size() - 1))
    , values(values_)
{
	assert(values.size() >= 2);
	const size_t n = values.size();
	double total = 0;
	for(unsigned int i = 0; i + 1 < n; ++i)
		total += pdfIntegral(i, i + 1);
	for(double& v : values)
		v /= total;
	cdf.resize(n);
	cdf[0] = 0;
	for(unsigned int i = 0; i + 1 < n; ++i)
		cdf[i + 1] = cdf[i] + pdfIntegral(i, i + 1);
	// Rounding can leave the last sum just below 1; pinning it lets u = 1 still find an entry.
	cdf[n - 1] = 1.0;
}

double PiecewiseLinearPDF::pdfIntegral(unsigned int i, unsigned int i_plus_1) const
{
	const double xa = xVal(i);
	const double xb = xVal(i_plus_1);
	const double d = (values[i_plus_1] - values[i]) / step;
	// Integrates the line through both points: values 1 and 3 at x = 0 and 1 give d = 2 and 1 + 1
	// = 2.
	return d * 0.5 * (xb * xb - xa * xa) + step * (values[i] - d * xa);
}

double PiecewiseLinearPDF::pdf(double x) const
{
	const size_t last_segment = values.size() - 2;
	const double r = (x - x_min) / step;
	// The min keeps x = x_max in the last segment, so that i + 1 stays a valid index.
	const size_t i = r <= 0 ? 0 : std::min((size_t)r, last_segment);
	const double t = std::clamp((x - xVal((unsigned int)i)) / step, 0.0, 1.0);
	return (1 - t) * values[i] + t * values[i + 1];
}

double PiecewiseLinearPDF::sample(double u) const
{
	const size_t k = (size_t)(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
	// Catches u <= 0, where k - 1 would wrap around.
	if(k == 0)
		return x_min;
	if(k >= cdf.size())
		return x_max;
	const size_t s = k - 1;
	const double xs = xVal((unsigned int)s);
	const double e = (values[k] - values[s]) / step;
	const double g = e / 2;
	const double intercept = values[s] - e * xs;
	// The quadratic formula divides by 2 * g, so nearly flat segments interpolate cdf linearly
	// instead. With normalised values 0.5 and 1.5 on [0, 1], u = 0.5 gives g = 0.5, c = -0.5, disc
	// = 1.25 and x0 = 0.618.
	if(std::fabs(g) >= 1e-5)
	{
		const double c = cdf[s] - xs * values[s] + g * xs * xs - u;
		const double disc = intercept * intercept - 4 * g * c;
		const double root = std::sqrt(disc);
		const double x0 = (root - intercept) / (2 * g);
		if(x0 >= xs && x0 <= xs + step)
			return x0;
		const double x1 = (-intercept - root) / (2 * g);
		if(x1 >= xs && x1 <= xs + step)
			return x1;
		return u > 0.5 ? x_max : x_min;
	}
	return xs + (u - cdf[s]) * step / (cdf[k] - cdf[s]);
}

void PiecewiseLinearPDF::test()
{
	const PiecewiseLinearPDF a(0.0, 1.0, {1.0, 1.0});
	const PiecewiseLinearPDF b(100.0, 200.0, {1.0, 1.0, 1.0});
	for(double u : {0.0, 0.5, 1.0})
	{
		a.sample(u);
		b.sample(u);
	}
}
