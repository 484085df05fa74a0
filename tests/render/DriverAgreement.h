#pragma once

// Whole renders through the render driver, compared region by region on the saved un-tone-mapped EXR.
//
// startDriverRender runs one render in a child process the way the console program does (a queue holding the
// build and start commands, TopLevelDriver::run over the command line), with the OpenMP pool limited to the
// render's thread count; the child's output goes to files in the render's folder. The picture is the EXR it
// saves at the halt. pictureStats takes the per-region, per-channel means of several such pictures (one per
// seed) with the variance of their mean; comparePictures holds a mode against a reference: every region's
// means within tolerance * |reference| + sigmas * sigma, sigma from both sides' seed variances, and no more
// region channels outside that than chance explains at the stated false-alarm rate (each channel of an
// unbiased mode is outside with the two-sided tail of a Student t with the seeds' degrees of freedom; the
// allowed count is the smallest whose binomial upper tail is below the rate). A region's sigma is never taken
// below the median relative sigma of the picture's regions times its mean, so that a few seeds cannot make one
// region's noise look small. The comparison also reports the smallest bias that every region can see: the
// largest allowance relative to the reference's region mean.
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
// whole picture (index channel), each with the variance of that mean.
struct PictureStats
{
	int grid = 0;
	size_t num_seeds = 0;
	std::vector<double> region_mean, region_var;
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

inline PictureStats pictureStats(const std::vector<Picture>& pictures, int grid)
{
	PictureStats st;
	st.grid = grid;
	st.num_seeds = pictures.size();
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
	st.region_mean.resize(nr);
	st.region_var.resize(nr);
	for(size_t i = 0; i < nr; ++i)
		std::tie(st.region_mean[i], st.region_var[i]) = meanAndVarianceOfMean(per_seed[i]);
	for(size_t c = 0; c < 3; ++c)
		std::tie(st.whole_mean[c], st.whole_var[c]) = meanAndVarianceOfMean(per_seed[nr + c]);
	return st;
}

// P(X > k) for X binomial with n trials of probability p.
inline double binomialUpperTail(size_t n, double p, size_t k)
{
	if(p <= 0)
		return 0;
	if(p >= 1)
		return k < n ? 1 : 0;
	double cdf = 0;
	for(size_t i = 0; i <= k && i <= n; ++i)
		cdf += std::exp(std::lgamma((double)n + 1) - std::lgamma((double)i + 1) - std::lgamma((double)(n - i) + 1) +
		                (double)i * std::log(p) + (double)(n - i) * std::log1p(-p));
	return std::max(0.0, 1 - cdf);
}

// The most of n tests, each failing with probability p by chance, that may fail while the chance of more
// failing stays at or below false_alarm_rate.
inline int allowedChanceFailures(size_t n, double p, double false_alarm_rate)
{
	size_t k = 0;
	while(k < n && binomialUpperTail(n, p, k) > false_alarm_rate)
		++k;
	return (int)k;
}

// The defaults of comparePictures: a region channel is outside when it differs by more than three sigma, the
// whole picture when it differs by more than 1 % plus three sigma, and an unbiased mode fails one comparison in
// a thousand.
constexpr double kRegionTolerance = 0.0;
constexpr double kWholeTolerance = 0.01;
constexpr double kSigmas = 3.0;
constexpr double kFalseAlarmRate = 1e-3;

struct PictureComparison
{
	bool pass = false;
	std::array<double, 3> ratio{};       // whole picture, mode over reference, per channel
	std::array<double, 3> ratio_sigma{}; // its standard error
	double worst_excess = 0;             // largest |difference| / (tolerance * |reference| + sigmas * sigma)
	int worst_region = -1, worst_channel = -1;
	double worst_ratio = 1, worst_sigma = 0; // the worst region's mean ratio and its relative sigma
	int outliers = 0, allowed_outliers = 0;  // region channels outside the allowance
	double chance_p = 0;                     // the chance of one region channel of an unbiased mode being outside
	double visible_bias = 0;                 // the largest allowance relative to its reference region mean
	std::string report;
};

inline PictureComparison comparePictures(const PictureStats& mode, const PictureStats& ref,
                                         double tolerance = kRegionTolerance, double sigmas = kSigmas,
                                         double false_alarm_rate = kFalseAlarmRate,
                                         double whole_tolerance = kWholeTolerance)
{
	PictureComparison c;
	const size_t nr = ref.region_mean.size();
	if(mode.region_mean.size() != nr || nr == 0)
	{
		c.report = "the pictures have different region grids";
		return c;
	}
	// The median relative sigma of the regions that hold light, per side.
	auto medianRelVar = [nr](const PictureStats& s)
	{
		std::vector<double> rel;
		for(size_t i = 0; i < nr; ++i)
			if(s.region_mean[i] != 0)
				rel.push_back(s.region_var[i] / (s.region_mean[i] * s.region_mean[i]));
		if(rel.empty())
			return 0.0;
		std::nth_element(rel.begin(), rel.begin() + rel.size() / 2, rel.end());
		return rel[rel.size() / 2];
	};
	const double mode_rel = medianRelVar(mode), ref_rel = medianRelVar(ref);
	for(size_t i = 0; i < nr; ++i)
	{
		const double a = mode.region_mean[i], b = ref.region_mean[i];
		const double var =
		    std::max(mode.region_var[i], mode_rel * a * a) + std::max(ref.region_var[i], ref_rel * b * b);
		const double allowed = tolerance * std::fabs(b) + sigmas * std::sqrt(var);
		const double d = std::fabs(a - b);
		const double excess = allowed > 0 ? d / allowed : (d > 0 ? HUGE_VAL : 0.0);
		if(b != 0)
			c.visible_bias = std::max(c.visible_bias, allowed / std::fabs(b));
		if(excess > 1)
			++c.outliers;
		if(excess > c.worst_excess || c.worst_region < 0)
		{
			c.worst_excess = excess;
			c.worst_region = (int)(i / 3);
			c.worst_channel = (int)(i % 3);
			c.worst_ratio = b != 0 ? a / b : (a == 0 ? 1.0 : HUGE_VAL);
			c.worst_sigma = b != 0 ? std::sqrt(var) / std::fabs(b) : 0.0;
		}
	}
	const double dof = std::max(1.0, (double)mode.num_seeds + ref.num_seeds - 2);
	c.chance_p = testscenes::studentTwoSidedTail(sigmas, dof);
	c.allowed_outliers = allowedChanceFailures(nr, c.chance_p, false_alarm_rate);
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
	c.pass = whole_ok && c.outliers <= c.allowed_outliers;
	std::ostringstream os;
	os.precision(4);
	os << "whole picture R G B ratios " << c.ratio[0] << " " << c.ratio[1] << " " << c.ratio[2] << " (sigma "
	   << c.ratio_sigma[0] << " " << c.ratio_sigma[1] << " " << c.ratio_sigma[2] << "); " << c.outliers << " of " << nr
	   << " region channels outside " << tolerance << " + " << sigmas << " sigma (allowed " << c.allowed_outliers
	   << " at a false-alarm rate of " << false_alarm_rate << ", each outside by chance with p " << c.chance_p
	   << "); every region sees a bias of " << 100 * c.visible_bias << " % or more; worst region ("
	   << c.worst_region % ref.grid << ", " << c.worst_region / ref.grid << ") channel "
	   << "RGB"[c.worst_channel] << ": ratio " << c.worst_ratio << ", sigma " << c.worst_sigma << ", " << c.worst_excess
	   << " of its allowance";
	c.report = os.str();
	return c;
}

} // namespace driveragreement
