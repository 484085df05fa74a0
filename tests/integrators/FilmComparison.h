#pragma once

// Per-pixel film comparison over independent seeds. A FilmRenderer renders one seed into a zeroed film
// (w x h, one layer) and returns the number of samples it took; the pixel value is the film's Y over that
// count. filmStats runs it once per seed (up to `parallel` seeds at once, each on its own thread and film, so
// the renderer must then build its own scene per call) and keeps each pixel's mean and the variance of that mean;
// compareFilms passes when the global means agree within global_tol and no more pixels differ by over
// `sigmas` standard errors than chance explains at the stated false-alarm rate: each pixel of two unbiased
// films is outside with the two-sided tail of a Student t whose degrees of freedom are Welch and
// Satterthwaite's for the sides' typical ratio of variances, the pixels independently, and the allowed count is
// the smallest whose binomial upper tail is at most the rate. Use at least 4 seeds per side.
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

// The regularised incomplete beta function I_x(a, b) for a, b > 0 and 0 <= x <= 1 (its continued fraction,
// evaluated on the side where it converges fast).
inline double incompleteBeta(double x, double a, double b)
{
	if(x <= 0)
		return 0;
	if(x >= 1)
		return 1;
	if(x > (a + 1) / (a + b + 2))
		return 1 - incompleteBeta(1 - x, b, a);
	const double front =
	    std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) + a * std::log(x) + b * std::log1p(-x)) / a;
	const double tiny = 1e-300;
	double f = 1, c = 1, d = 0;
	for(int i = 0; i <= 400; ++i)
	{
		const int m = i / 2;
		double numerator;
		if(i == 0)
			numerator = 1;
		else if(i % 2 == 0)
			numerator = m * (b - m) * x / ((a + 2 * m - 1) * (a + 2 * m));
		else
			numerator = -((a + m) * (a + b + m) * x) / ((a + 2 * m) * (a + 2 * m + 1));
		d = 1 + numerator * d;
		d = std::fabs(d) < tiny ? tiny : d;
		d = 1 / d;
		c = 1 + numerator / c;
		c = std::fabs(c) < tiny ? tiny : c;
		const double step = c * d;
		f *= step;
		if(std::fabs(1 - step) < 1e-15)
			break;
	}
	return front * (f - 1);
}

// P(F > f) for an F of d1 and d2 degrees of freedom.
inline double fUpperTail(double f, double d1, double d2)
{
	return f <= 0 ? 1.0 : incompleteBeta(d2 / (d2 + d1 * f), d2 / 2, d1 / 2);
}

// P(|T| > t) for a Student t with dof degrees of freedom.
inline double studentTwoSidedTail(double t, double dof)
{
	return fUpperTail(t * t, 1, dof);
}

// The degrees of freedom of a difference of two means whose variances va and vb were each estimated from na
// and nb values (Welch-Satterthwaite); between min(na, nb) - 1 and na + nb - 2.
inline double welchDegreesOfFreedom(double va, double vb, double na, double nb)
{
	const double lo = std::max(1.0, std::min(na, nb) - 1), hi = std::max(1.0, na + nb - 2);
	const double den = (na > 1 ? va * va / (na - 1) : 0.0) + (nb > 1 ? vb * vb / (nb - 1) : 0.0);
	if(!(den > 0))
		return hi;
	return std::clamp((va + vb) * (va + vb) / den, lo, hi);
}

// The most of a set of independent trials, trial i failing by chance with probability p[i], that may fail while
// the chance of more failing stays at or below false_alarm_rate.
inline size_t allowedChanceFailures(const std::vector<double>& p, double false_alarm_rate)
{
	// dist[k]: the probability of k failures among the trials so far.
	std::vector<double> dist(p.size() + 1, 0.0);
	dist[0] = 1;
	for(size_t i = 0; i < p.size(); ++i)
	{
		for(size_t k = i + 1; k > 0; --k)
			dist[k] = dist[k] * (1 - p[i]) + dist[k - 1] * p[i];
		dist[0] *= 1 - p[i];
	}
	// The upper tail summed from the top, so that small tails keep their precision.
	double tail = 0;
	size_t k = p.size();
	while(k > 0 && tail + dist[k] <= false_alarm_rate)
		tail += dist[k--];
	return k;
}

// The false-alarm rate of compareFilms: an unbiased pair of films fails one comparison in a thousand.
constexpr double kFilmFalseAlarmRate = 1e-3;

struct FilmComparison
{
	bool pass;
	double ratio;       // global mean of a over that of b
	double ratio_sigma; // its standard error
	size_t outliers;    // pixels beyond `sigmas` standard errors
	size_t allowed;     // the most outliers chance explains at the false-alarm rate
	size_t compared;    // pixels with light in either film
	double expected;    // the outliers an unbiased pair has on average
	std::string report;
};

inline FilmComparison compareFilms(const FilmStats& a, const FilmStats& b, double sigmas = 3.0,
                                   double global_tol = 0.01, double false_alarm_rate = kFilmFalseAlarmRate)
{
	FilmComparison c{};
	const size_t n = a.mean.size();
	double peak = 0;
	for(size_t i = 0; i < n; ++i)
		peak = std::max({peak, std::fabs(a.mean[i]), std::fabs(b.mean[i])});
	size_t worst = 0;
	double worst_z = 0;
	// The degrees of freedom of a pixel's difference, from the median over the pixels of the two sides' ratio of
	// variances (a pixel's own ratio, of a few seeds, scatters too widely to tell its degrees of freedom).
	std::vector<double> ratios;
	for(size_t i = 0; i < n && b.mean.size() == n; ++i)
		if(a.var_mean[i] > 0 && b.var_mean[i] > 0)
			ratios.push_back(a.var_mean[i] / b.var_mean[i]);
	double ratio = 1;
	if(!ratios.empty())
	{
		std::nth_element(ratios.begin(), ratios.begin() + (std::ptrdiff_t)(ratios.size() / 2), ratios.end());
		ratio = ratios[ratios.size() / 2];
	}
	const double dof = welchDegreesOfFreedom(ratio, 1.0, a.num_seeds, b.num_seeds);
	const double p = studentTwoSidedTail(sigmas, dof);
	size_t noisy = 0;
	for(size_t i = 0; i < n && b.mean.size() == n; ++i)
	{
		if(a.mean[i] == 0 && b.mean[i] == 0)
			continue;
		++c.compared;
		const double d = std::fabs(a.mean[i] - b.mean[i]);
		const double sigma = std::sqrt(a.var_mean[i] + b.var_mean[i]);
		// Pixels noiseless on both sides (a constant film) must match to rounding.
		const double z = sigma > 0 ? d / sigma : (d > 1e-6 * peak ? HUGE_VAL : 0.0);
		if(sigma > 0)
			++noisy;
		if(z > sigmas)
			++c.outliers;
		if(z > worst_z)
		{
			worst_z = z;
			worst = i;
		}
	}
	c.expected = p * (double)noisy;
	c.allowed = allowedChanceFailures(std::vector<double>(noisy, p), false_alarm_rate);
	c.ratio = b.total != 0 ? a.total / b.total : (a.total == 0 ? 1.0 : HUGE_VAL);
	c.ratio_sigma =
	    b.total != 0 ? std::sqrt(a.total_var_mean + c.ratio * c.ratio * b.total_var_mean) / std::fabs(b.total) : 0.0;
	c.pass = b.mean.size() == n && c.outliers <= c.allowed && std::fabs(c.ratio - 1) <= global_tol;
	std::ostringstream os;
	os << "global ratio " << c.ratio << " +- " << c.ratio_sigma << " (tolerance " << global_tol << "), " << c.outliers
	   << " of " << c.compared << " pixels beyond " << sigmas << " sigma (" << c.expected << " expected by chance, "
	   << c.allowed << " allowed at a false-alarm rate of " << false_alarm_rate << ")";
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
