#pragma once

// Whole renders through the render driver, compared region by region on the saved un-tone-mapped EXR.
//
// startDriverRender runs one render in a child process the way the console program does (a queue holding the
// build and start commands, TopLevelDriver::run over the command line), with the OpenMP pool limited to the
// render's thread count; the child's output goes to files in the render's folder. The picture is the EXR it
// saves at the halt. pictureStats takes the per-region means of several such pictures (one per seed) with the
// covariance of their mean; comparePictures holds a mode against a reference: each region's R, G and B together
// by a two-sided multi-channel Welch test whose false-alarm rate is the comparison's shared among the regions
// (so no region may fail, and one biased region fails the comparison), and the whole picture's channels within
// 1 % plus three sigma. It reports the relative change of one region that alone would fail, per region.
#include "render/BuildSceneMessage.h"
#include "render/ErrorMessage.h"
#include "render/StartRenderingMessage.h"
#include "render/TopLevelDriver.h"
#include "tests/integrators/FilmComparison.h"
#include "utils/ThreadMessageSink.h"
#include "utils/ThreadSafeQueue.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <omp.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace driveragreement
{

// Prints the render's error messages to standard error and drops everything else.
class ErrorsToStderr final : public ThreadMessageSink
{
public:
	void handleMessage(ThreadMessage* msg) override
	{
		if(const ErrorMessage* e = dynamic_cast<const ErrorMessage*>(msg))
			std::cerr << e->text << std::endl;
		delete msg;
	}
};

// Starts a render of the console program's command line `args` (without the program name) in a child process
// of this one; `before` runs in the child first (a hook for process-wide test settings). The child's standard
// output and error go to out_path and err_path. Returns the child's id.
inline pid_t startDriverRender(const std::vector<std::string>& args, const std::string& appdata_dir,
                               unsigned int omp_threads, const std::string& out_path, const std::string& err_path,
                               const std::function<void()>& before = {})
{
	std::fflush(nullptr);
	const pid_t pid = fork();
	if(pid < 0)
		throw std::runtime_error("fork failed");
	if(pid != 0)
		return pid;
	const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	if(out < 0 || err < 0)
		_exit(127);
	dup2(out, 1);
	dup2(err, 2);
	int result = 1;
	// Nothing may unwind out of the child into the test that forked it.
	try
	{
		if(before)
			before();
		omp_set_num_threads((int)std::max(1u, omp_threads));
		std::vector<std::string> argv = args;
		argv.insert(argv.begin(), "tavrin_console");
		ThreadSafeQueue<ThreadMessage*> queue;
		queue.enqueue(new BuildSceneMessage());
		queue.enqueue(new StartRenderingMessage());
		ErrorsToStderr sink;
		result = TopLevelDriver::run(argv, std::string(TAVRIN_SOURCE_DIR "/Resources/"), appdata_dir, &queue, &sink);
		while(!queue.empty())
		{
			ThreadMessage* m = nullptr;
			queue.dequeue(m);
			delete m;
		}
	}
	catch(const std::exception& e)
	{
		std::cerr << "render failed: " << e.what() << std::endl;
		result = 1;
	}
	catch(...)
	{
		result = 1;
	}
	std::fflush(nullptr);
	_exit(result);
}

struct Picture
{
	int width = 0, height = 0;
	std::vector<float> rgb; // row by row, three floats a pixel
};

// The R, G and B channels of an EXR file as 32-bit floats. Throws std::runtime_error when it cannot be read.
inline Picture readEXR(const std::string& path)
{
	try
	{
		Imf::InputFile file(path.c_str());
		const Imath::Box2i window = file.header().dataWindow();
		Picture p;
		p.width = window.max.x - window.min.x + 1;
		p.height = window.max.y - window.min.y + 1;
		p.rgb.assign((size_t)p.width * p.height * 3, 0.0f);
		Imf::FrameBuffer fb;
		const size_t xs = 3 * sizeof(float), ys = xs * p.width;
		char* base = (char*)p.rgb.data() - (window.min.x * xs + window.min.y * ys);
		const char* names[3] = {"R", "G", "B"};
		for(int c = 0; c < 3; ++c)
			fb.insert(names[c], Imf::Slice(Imf::FLOAT, base + c * sizeof(float), xs, ys));
		file.setFrameBuffer(fb);
		file.readPixels(window.min.y, window.max.y);
		return p;
	}
	catch(const std::exception& e)
	{
		throw std::runtime_error("cannot read EXR '" + path + "': " + e.what());
	}
}

// Means over seeds of a grid x grid split of the picture (index (ry * grid + rx) * 3 + channel) and of the
// whole picture (index channel), each with the variance of that mean; per region also the covariance of the
// mean of its R, G and B (index region * 9 + 3 * row + column).
struct PictureStats
{
	int grid = 0;
	size_t num_seeds = 0;
	std::vector<double> region_mean, region_var, region_cov;
	std::array<double, 3> whole_mean{}, whole_var{};
};

// The mean of the values and the variance of that mean (0 for fewer than two values).
inline std::pair<double, double> meanAndVarianceOfMean(const std::vector<double>& v)
{
	const double n = (double)v.size();
	double mean = 0;
	for(double x : v)
		mean += x / n;
	double ss = 0;
	for(double x : v)
		ss += (x - mean) * (x - mean);
	return {mean, v.size() > 1 ? ss / (n - 1) / n : 0.0};
}

// The statistics of per-seed values: per_seed[i][k] is seed k's value of region channel i (region r's R, G
// and B at 3r, 3r + 1, 3r + 2), the whole picture's R, G and B after the grid * grid * 3 region channels.
inline PictureStats statsOfSeeds(const std::vector<std::vector<double>>& per_seed, int grid)
{
	PictureStats st;
	st.grid = grid;
	const size_t nr = (size_t)grid * grid * 3;
	assert(per_seed.size() == nr + 3);
	st.num_seeds = per_seed[0].size();
	st.region_mean.resize(nr);
	st.region_var.resize(nr);
	for(size_t i = 0; i < nr; ++i)
		std::tie(st.region_mean[i], st.region_var[i]) = meanAndVarianceOfMean(per_seed[i]);
	for(size_t c = 0; c < 3; ++c)
		std::tie(st.whole_mean[c], st.whole_var[c]) = meanAndVarianceOfMean(per_seed[nr + c]);
	const double n = (double)st.num_seeds;
	st.region_cov.assign(nr * 3, 0.0);
	for(size_t r = 0; r < nr / 3 && n > 1; ++r)
		for(size_t i = 0; i < 3; ++i)
			for(size_t j = 0; j < 3; ++j)
			{
				double ss = 0;
				for(size_t k = 0; k < st.num_seeds; ++k)
					ss += (per_seed[r * 3 + i][k] - st.region_mean[r * 3 + i]) *
					      (per_seed[r * 3 + j][k] - st.region_mean[r * 3 + j]);
				st.region_cov[r * 9 + 3 * i + j] = ss / (n - 1) / n;
			}
	return st;
}

inline PictureStats pictureStats(const std::vector<Picture>& pictures, int grid)
{
	const size_t nr = (size_t)grid * grid * 3;
	// Per seed: the region means, then the whole picture's.
	std::vector<std::vector<double>> per_seed(nr + 3);
	for(const Picture& p : pictures)
	{
		std::vector<double> sum(nr + 3, 0.0);
		std::vector<int> count(nr + 3, 0);
		for(int y = 0; y < p.height; ++y)
			for(int x = 0; x < p.width; ++x)
			{
				const size_t r = (size_t)(y * grid / p.height) * grid + (size_t)(x * grid / p.width);
				for(size_t c = 0; c < 3; ++c)
					for(const size_t i : {r * 3 + c, nr + c})
					{
						sum[i] += p.rgb[((size_t)y * p.width + x) * 3 + c];
						++count[i];
					}
			}
		for(size_t i = 0; i < nr + 3; ++i)
			per_seed[i].push_back(count[i] ? sum[i] / count[i] : 0.0);
	}
	return statsOfSeeds(per_seed, grid);
}

// The test of one region, its R, G and B together. With d the difference of the two sides' means (each
// channel's shrunk towards 0 by the tolerance), V_a and V_b the covariances of those means estimated from the
// seeds and V = V_a + V_b, the statistic is T2 = d' V^-1 d, which for unbiased sides of normal noise is
// about nu p / (nu - p + 1) times an F of p and nu - p + 1 degrees of freedom, with p the channels that have
// noise and nu between min(n_a, n_b) - 1 and n_a + n_b - 2 estimated from V_a and V_b (Krishnamoorthy and
// Yu's extension of Welch's to several channels). Channels without noise on either side must agree exactly.
struct RegionTest
{
	int channels = 0;    // p
	double dof = 0;      // nu
	double t2 = 0;       // the statistic (HUGE_VAL for a difference in a noiseless channel)
	double tail = 1;     // the chance of an unbiased pair reaching t2
	double critical = 0; // the t2 whose tail is the region's share of the false-alarm rate
	// The relative change of the three channels together that alone reaches critical, the tolerance included.
	double visible = 0;
	std::array<double, 3> ratio{1, 1, 1}; // mode over reference, per channel
};

// x' A^-1 x for a symmetric positive definite n x n A (row by row), by its Cholesky factor; false when A is
// not positive definite to within rounding.
inline bool inverseQuadraticForm(const std::vector<double>& a, const std::vector<double>& x, size_t n, double& result)
{
	std::vector<double> l(n * n, 0.0), y(n, 0.0);
	for(size_t i = 0; i < n; ++i)
		for(size_t j = 0; j <= i; ++j)
		{
			double s = a[i * n + j];
			for(size_t k = 0; k < j; ++k)
				s -= l[i * n + k] * l[j * n + k];
			if(i == j)
			{
				if(!(s > 1e-12 * a[i * n + i]))
					return false;
				l[i * n + i] = std::sqrt(s);
			}
			else
				l[i * n + j] = s / l[j * n + j];
		}
	result = 0;
	for(size_t i = 0; i < n; ++i)
	{
		double s = x[i];
		for(size_t k = 0; k < i; ++k)
			s -= l[i * n + k] * y[k];
		y[i] = s / l[i * n + i];
		result += y[i] * y[i];
	}
	return true;
}

// The chance of an unbiased pair reaching t2 for p channels and nu degrees of freedom.
inline double hotellingTail(double t2, double p, double nu)
{
	return testscenes::fUpperTail(t2 * (nu - p + 1) / (nu * p), p, nu - p + 1);
}

inline RegionTest regionTest(const PictureStats& mode, const PictureStats& ref, size_t region, double tolerance,
                             double region_rate)
{
	RegionTest t;
	std::vector<size_t> noisy;
	bool noiseless_differ = false;
	std::array<double, 3> d{};
	for(size_t c = 0; c < 3; ++c)
	{
		const double a = mode.region_mean[region * 3 + c], b = ref.region_mean[region * 3 + c];
		t.ratio[c] = b != 0 ? a / b : (a == 0 ? 1.0 : HUGE_VAL);
		const double diff = a - b;
		d[c] =
		    diff > 0 ? std::max(0.0, diff - tolerance * std::fabs(b)) : std::min(0.0, diff + tolerance * std::fabs(b));
		const double var = mode.region_cov[region * 9 + 4 * c] + ref.region_cov[region * 9 + 4 * c];
		if(var > 0)
			noisy.push_back(c);
		else if(std::fabs(d[c]) > 1e-6 * std::max(std::fabs(a), std::fabs(b)))
			noiseless_differ = true;
	}
	const size_t p = noisy.size();
	t.channels = (int)p;
	const double na = (double)mode.num_seeds, nb = (double)ref.num_seeds;
	t.dof = std::max(1.0, na + nb - 2);
	if(p == 0)
	{
		t.t2 = noiseless_differ ? HUGE_VAL : 0.0;
		t.tail = noiseless_differ ? 0.0 : 1.0;
		return t;
	}
	std::vector<double> va(p * p), vb(p * p), v(p * p), x(p), m(p);
	for(size_t i = 0; i < p; ++i)
	{
		x[i] = d[noisy[i]];
		m[i] = ref.region_mean[region * 3 + noisy[i]];
		for(size_t j = 0; j < p; ++j)
		{
			va[i * p + j] = mode.region_cov[region * 9 + 3 * noisy[i] + noisy[j]];
			vb[i * p + j] = ref.region_cov[region * 9 + 3 * noisy[i] + noisy[j]];
			v[i * p + j] = va[i * p + j] + vb[i * p + j];
		}
	}
	// Channels whose noise is a combination of the others' (to rounding) are dropped from the end.
	size_t q = p;
	double form = 0;
	while(q > 0)
	{
		std::vector<double> vq(q * q), xq(x.begin(), x.begin() + (std::ptrdiff_t)q);
		for(size_t i = 0; i < q; ++i)
			for(size_t j = 0; j < q; ++j)
				vq[i * q + j] = v[i * p + j];
		if(inverseQuadraticForm(vq, xq, q, form))
			break;
		--q;
	}
	// nu: (p + p^2) / sum over the sides of (tr((V_s V^-1)^2) + tr(V_s V^-1)^2) / (n_s - 1).
	auto inverse = [q](const std::vector<double>& a, size_t n)
	{
		std::vector<double> inv(q * q, 0.0);
		for(size_t col = 0; col < q; ++col)
		{
			// Solves a x = e_col by Gauss-Jordan on a copy (q is at most 3).
			std::vector<double> aa(q * q), e(q, 0.0);
			for(size_t i = 0; i < q; ++i)
				for(size_t j = 0; j < q; ++j)
					aa[i * q + j] = a[i * n + j];
			e[col] = 1;
			for(size_t k = 0; k < q; ++k)
			{
				size_t piv = k;
				for(size_t i = k + 1; i < q; ++i)
					if(std::fabs(aa[i * q + k]) > std::fabs(aa[piv * q + k]))
						piv = i;
				for(size_t j = 0; j < q; ++j)
					std::swap(aa[k * q + j], aa[piv * q + j]);
				std::swap(e[k], e[piv]);
				for(size_t i = 0; i < q; ++i)
					if(i != k)
					{
						const double f = aa[i * q + k] / aa[k * q + k];
						for(size_t j = 0; j < q; ++j)
							aa[i * q + j] -= f * aa[k * q + j];
						e[i] -= f * e[k];
					}
			}
			for(size_t i = 0; i < q; ++i)
				inv[i * q + col] = e[i] / aa[i * q + i];
		}
		return inv;
	};
	if(q > 0)
	{
		const std::vector<double> vinv = inverse(v, p);
		double den = 0;
		for(const auto& [vs, ns] : {std::make_pair(&va, na), std::make_pair(&vb, nb)})
		{
			if(ns <= 1)
				continue;
			std::vector<double> prod(q * q, 0.0); // V_s V^-1
			for(size_t i = 0; i < q; ++i)
				for(size_t j = 0; j < q; ++j)
					for(size_t k = 0; k < q; ++k)
						prod[i * q + j] += (*vs)[i * p + k] * vinv[k * q + j];
			double tr = 0, tr2 = 0;
			for(size_t i = 0; i < q; ++i)
			{
				tr += prod[i * q + i];
				for(size_t j = 0; j < q; ++j)
					tr2 += prod[i * q + j] * prod[j * q + i];
			}
			den += (tr2 + tr * tr) / (ns - 1);
		}
		const double lo = std::max((double)q, std::min(na, nb) - 1), hi = std::max(lo, na + nb - 2);
		t.dof = den > 0 ? std::clamp((double)(q + q * q) / den, lo, hi) : hi;
	}
	t.channels = (int)q;
	if(q == 0)
		return t;
	t.t2 = noiseless_differ ? HUGE_VAL : form;
	t.tail = noiseless_differ ? 0.0 : hotellingTail(form, (double)q, t.dof);
	// The critical t2: the tail is decreasing in it.
	double lo = 0, hi = 1;
	while(hotellingTail(hi, (double)q, t.dof) > region_rate && hi < 1e12)
		hi *= 2;
	while(hi - lo > 1e-9 * hi)
	{
		const double mid = 0.5 * (lo + hi);
		(hotellingTail(mid, (double)q, t.dof) > region_rate ? lo : hi) = mid;
	}
	t.critical = hi;
	// A change of every channel by the same fraction f of the reference gives t2 = f^2 m' V^-1 m.
	std::vector<double> vq(q * q), mq(m.begin(), m.begin() + (std::ptrdiff_t)q);
	for(size_t i = 0; i < q; ++i)
		for(size_t j = 0; j < q; ++j)
			vq[i * q + j] = v[i * p + j];
	double mform = 0;
	t.visible =
	    inverseQuadraticForm(vq, mq, q, mform) && mform > 0 ? tolerance + std::sqrt(t.critical / mform) : HUGE_VAL;
	return t;
}

// The defaults of comparePictures: a region fails when its statistic has a tail below its share of the
// false-alarm rate (which the regions share equally, whatever their noise has in common), the whole picture
// when a channel differs by more than 1 % plus three sigma; an unbiased mode fails one comparison in a
// thousand.
constexpr double kRegionTolerance = 0.0;
constexpr double kWholeTolerance = 0.01;
constexpr double kSigmas = 3.0;
constexpr double kFalseAlarmRate = 1e-3;

struct PictureComparison
{
	bool pass = false;
	std::array<double, 3> ratio{};       // whole picture, mode over reference, per channel
	std::array<double, 3> ratio_sigma{}; // its standard error
	int compared = 0;                    // regions with light on either side
	int outliers = 0;                    // regions whose statistic passes its critical value
	double region_rate = 0;              // each region's share of the false-alarm rate
	double worst_excess = 0;             // the largest t2 over its critical value
	int worst_region = -1;
	RegionTest worst;
	double visible_bias = 0;        // the largest of the regions' visible changes
	int visible_worst_region = -1;  // the region it belongs to
	double visible_bias_median = 0; // the median region's
	std::vector<double> visible;    // per region (HUGE_VAL for regions without light or noise)
	std::string report;
};

// Holds a mode against a reference, region by region (each region's R, G and B together, see regionTest) and as
// a whole. No region may fail: a region fails by chance with at most false_alarm_rate / regions, so a
// comparison does with at most false_alarm_rate, whatever the regions' noise has in common. The whole picture's
// channels must agree within whole_tolerance * |reference| + sigmas * sigma.
inline PictureComparison comparePictures(const PictureStats& mode, const PictureStats& ref,
                                         double tolerance = kRegionTolerance, double sigmas = kSigmas,
                                         double false_alarm_rate = kFalseAlarmRate,
                                         double whole_tolerance = kWholeTolerance)
{
	PictureComparison c;
	const size_t nr = ref.region_mean.size() / 3;
	if(mode.region_mean.size() != nr * 3 || nr == 0 || mode.region_cov.size() != nr * 9 ||
	   ref.region_cov.size() != nr * 9)
	{
		c.report = "the pictures have different region grids";
		return c;
	}
	std::vector<size_t> lit;
	for(size_t r = 0; r < nr; ++r)
		for(size_t ch = 0; ch < 3; ++ch)
			if(mode.region_mean[r * 3 + ch] != 0 || ref.region_mean[r * 3 + ch] != 0)
			{
				lit.push_back(r);
				break;
			}
	c.compared = (int)lit.size();
	c.region_rate = false_alarm_rate / std::max<size_t>(1, lit.size());
	std::vector<double> visible;
	c.visible.assign(nr, HUGE_VAL);
	for(size_t r : lit)
	{
		const RegionTest t = regionTest(mode, ref, r, tolerance, c.region_rate);
		const double excess = t.critical > 0 ? t.t2 / t.critical : (t.t2 > 0 ? HUGE_VAL : 0.0);
		if(t.tail < c.region_rate)
			++c.outliers;
		if(c.worst_region < 0 || excess > c.worst_excess)
		{
			c.worst_excess = excess;
			c.worst_region = (int)r;
			c.worst = t;
		}
		visible.push_back(t.visible);
		c.visible[r] = t.visible;
		if(c.visible_worst_region < 0 || t.visible > c.visible_bias)
		{
			c.visible_bias = t.visible;
			c.visible_worst_region = (int)r;
		}
	}
	if(!visible.empty())
	{
		std::nth_element(visible.begin(), visible.begin() + (std::ptrdiff_t)(visible.size() / 2), visible.end());
		c.visible_bias_median = visible[visible.size() / 2];
	}
	bool whole_ok = true;
	for(int ch = 0; ch < 3; ++ch)
	{
		const double a = mode.whole_mean[ch], b = ref.whole_mean[ch];
		const double sigma = std::sqrt(mode.whole_var[ch] + ref.whole_var[ch]);
		c.ratio[ch] = b != 0 ? a / b : (a == 0 ? 1.0 : HUGE_VAL);
		c.ratio_sigma[ch] = b != 0 ? sigma / std::fabs(b) : 0.0;
		if(!(std::fabs(a - b) <= whole_tolerance * std::fabs(b) + sigmas * sigma))
			whole_ok = false;
	}
	c.pass = whole_ok && c.outliers == 0 && !lit.empty();
	const int grid = std::max(1, ref.grid);
	std::ostringstream os;
	os.precision(4);
	os << "whole picture R G B ratios " << c.ratio[0] << " " << c.ratio[1] << " " << c.ratio[2] << " (sigma "
	   << c.ratio_sigma[0] << " " << c.ratio_sigma[1] << " " << c.ratio_sigma[2] << "); " << c.outliers << " of "
	   << c.compared << " regions outside (none allowed; R, G and B together; stated false-alarm rate "
	   << false_alarm_rate << " a comparison, " << c.region_rate << " a region)";
	if(tolerance > 0)
		os << " beyond a tolerance of " << tolerance;
	if(c.visible_worst_region >= 0)
		os << "; one region alone brighter or darker by " << 100 * c.visible_bias_median << " % (the median region) to "
		   << 100 * c.visible_bias << " % (region (" << c.visible_worst_region % grid << ", "
		   << c.visible_worst_region / grid << ")) fails";
	os << " (per region, row by row, in %:";
	for(size_t r = 0; r < nr; ++r)
		os << (r % grid == 0 && r > 0 ? " /" : "") << " " << 100 * c.visible[r];
	os << ")";
	if(c.worst_region >= 0)
		os << "; worst region (" << c.worst_region % grid << ", " << c.worst_region / grid << "): R G B ratios "
		   << c.worst.ratio[0] << " " << c.worst.ratio[1] << " " << c.worst.ratio[2] << ", T2 " << c.worst.t2 << " of "
		   << c.worst.critical << " allowed (" << c.worst.channels << " channels, " << c.worst.dof
		   << " degrees of freedom)";
	c.report = os.str();
	return c;
}

} // namespace driveragreement
