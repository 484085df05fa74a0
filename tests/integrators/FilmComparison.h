#pragma once

// Per-pixel film comparison over independent seeds. A FilmRenderer renders one seed into a zeroed film
// (w x h, one layer) and returns the number of samples it took; the pixel value is the film's Y over that
// count. filmStats runs it once per seed (up to `parallel` seeds at once, each on its own thread and film, so
// the renderer must then build its own scene per call) and keeps each pixel's mean and the variance of that mean;
// compareFilms passes when the global means agree within global_tol and no more pixels differ by over
// `sigmas` standard errors than chance allows (the expected fraction for a Student t with the seeds' degrees
// of freedom, plus three binomial deviations). Use at least 4 seeds per side.
#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testscenes
{

using FilmRenderer = std::function<double(unsigned int seed, MasterBuffer& film)>;

struct FilmStats
{
	unsigned int w = 0, h = 0, num_seeds = 0;
	std::vector<double> mean;     // per pixel, over the seeds
	std::vector<double> var_mean; // per pixel: the variance of the mean
	double total = 0;             // mean over the seeds of the film's sum
	double total_var_mean = 0;
};

inline FilmStats filmStats(const FilmRenderer& render, unsigned int w, unsigned int h,
                           const std::vector<unsigned int>& seeds, unsigned int parallel = 1)
{
	FilmStats st;
	st.w = w;
	st.h = h;
	st.num_seeds = (unsigned int)seeds.size();
	const size_t n = (size_t)w * h;
	std::vector<double> sum(n, 0.0), sum2(n, 0.0);
	double tsum = 0, tsum2 = 0;
	std::vector<std::unique_ptr<MasterBuffer>> films(seeds.size());
	std::vector<double> counts(seeds.size(), 0.0);
	for(size_t first = 0; first < seeds.size(); first += std::max(1u, parallel))
	{
		std::vector<std::thread> threads;
		const size_t end = std::min(seeds.size(), first + std::max(1u, parallel));
		for(size_t j = first; j < end; ++j)
		{
			films[j] = std::make_unique<MasterBuffer>(w, h, 1, w, h);
			if(parallel <= 1)
				counts[j] = render(seeds[j], *films[j]);
			else
				threads.emplace_back([&, j] { counts[j] = render(seeds[j], *films[j]); });
		}
		for(std::thread& t : threads)
			t.join();
	}
	for(size_t j = 0; j < seeds.size(); ++j)
	{
		const MasterBuffer& film = *films[j];
		const double count = counts[j];
		double t = 0;
		for(size_t i = 0; i < n; ++i)
		{
			double y = 0;
			for(const Image& layer : film.getLayers())
				y += layer.getData()[i].g;
			y = count > 0 ? y / count : 0.0;
			sum[i] += y;
			sum2[i] += y * y;
			t += y;
		}
		tsum += t;
		tsum2 += t * t;
	}
	const double k = (double)seeds.size();
	auto varOfMean = [k](double s, double s2)
	{
		const double m = s / k;
		return k > 1 ? std::max(0.0, (s2 - k * m * m) / (k - 1)) / k : 0.0;
	};
	st.mean.resize(n);
	st.var_mean.resize(n);
	for(size_t i = 0; i < n; ++i)
	{
		st.mean[i] = sum[i] / k;
		st.var_mean[i] = varOfMean(sum[i], sum2[i]);
	}
	st.total = tsum / k;
	st.total_var_mean = varOfMean(tsum, tsum2);
	return st;
}

// P(|T| > t) for a Student t with dof degrees of freedom (numerical integration of its density).
inline double studentTwoSidedTail(double t, double dof)
{
	const double c = std::exp(std::lgamma((dof + 1) / 2) - std::lgamma(dof / 2)) / std::sqrt(dof * M_PI);
	const int steps = 2000;
	const double dx = t / steps;
	double integral = 0;
	for(int i = 0; i <= steps; ++i)
	{
		const double x = i * dx;
		const double f = c * std::pow(1 + x * x / dof, -(dof + 1) / 2);
		integral += (i == 0 || i == steps ? 1 : (i % 2 ? 4 : 2)) * f;
	}
	integral *= dx / 3;
	return std::max(0.0, 1 - 2 * integral);
}

struct FilmComparison
{
	bool pass;
	double ratio;       // global mean of a over that of b
	double ratio_sigma; // its standard error
	size_t outliers;    // pixels beyond `sigmas` standard errors
	size_t allowed;     // the most outliers chance explains
	size_t compared;    // pixels with light in either film
	std::string report;
};

inline FilmComparison compareFilms(const FilmStats& a, const FilmStats& b, double sigmas = 3.0,
                                   double global_tol = 0.01)
{
	FilmComparison c{};
	const size_t n = a.mean.size();
	double peak = 0;
	for(size_t i = 0; i < n; ++i)
		peak = std::max({peak, std::fabs(a.mean[i]), std::fabs(b.mean[i])});
	size_t worst = 0;
	double worst_z = 0;
	for(size_t i = 0; i < n && b.mean.size() == n; ++i)
	{
		if(a.mean[i] == 0 && b.mean[i] == 0)
			continue;
		++c.compared;
		const double d = std::fabs(a.mean[i] - b.mean[i]);
		const double sigma = std::sqrt(a.var_mean[i] + b.var_mean[i]);
		// Pixels noiseless on both sides (a constant film) must match to rounding.
		const double z = sigma > 0 ? d / sigma : (d > 1e-6 * peak ? HUGE_VAL : 0.0);
		if(z > sigmas)
			++c.outliers;
		if(z > worst_z)
		{
			worst_z = z;
			worst = i;
		}
	}
	const double dof = std::max(1.0, (double)a.num_seeds + b.num_seeds - 2);
	const double p = studentTwoSidedTail(sigmas, dof);
	const double expected = p * c.compared;
	c.allowed = (size_t)std::ceil(expected + 3 * std::sqrt(expected * (1 - p)) + 1);
	c.ratio = b.total != 0 ? a.total / b.total : (a.total == 0 ? 1.0 : HUGE_VAL);
	c.ratio_sigma =
	    b.total != 0 ? std::sqrt(a.total_var_mean + c.ratio * c.ratio * b.total_var_mean) / std::fabs(b.total) : 0.0;
	c.pass = b.mean.size() == n && c.outliers <= c.allowed && std::fabs(c.ratio - 1) <= global_tol;
	std::ostringstream os;
	os << "global ratio " << c.ratio << " +- " << c.ratio_sigma << " (tolerance " << global_tol << "), " << c.outliers
	   << " of " << c.compared << " pixels beyond " << sigmas << " sigma (allowed " << c.allowed << ")";
	if(worst_z > 0)
		os << "; worst pixel (" << worst % a.w << ", " << worst / a.w << "): " << a.mean[worst] << " vs "
		   << b.mean[worst] << ", " << worst_z << " sigma";
	c.report = os.str();
	return c;
}

// Seeds first, first + 1, ..., first + k - 1.
inline std::vector<unsigned int> seedRange(unsigned int first, unsigned int k)
{
	std::vector<unsigned int> s(k);
	for(unsigned int i = 0; i < k; ++i)
		s[i] = first + i;
	return s;
}

} // namespace testscenes
