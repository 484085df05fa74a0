#pragma once

#include "geometry/RendererSettings.h"
#include "utils/ArgumentParser.h"
#include "utils/Mutex.h"
#include "utils/PrintOutput.h"
#include "utils/Timer.h"

#include <cstdint>
#include <memory>
#include <string>

class RenderControlMessage;
class SetPriorityMessage;
class ThreadMessageSink;
class Watermarker;

// The render engine of one render: render settings, output paths, timers, the logo overlay and the
// command line, reporting only through the sink it is given (print and printStr hand LogMessages to
// it under the driver mutex). It starts no threads. init creates the process-wide tables this
// layer owns (Profiler, SingleFreq, IESData); the destructor deletes them in reverse order. This
// build has no scene build yet: buildScene refuses, so a render never becomes ready; the loop
// around it, the command line, the one-shot tools and the reports already work.
class TavrinDriver final : public PrintOutput
{
public:
	// Loads the logo from the resources folder (a failure throws TavrinDriverExcep with its message)
	// and creates the cache folders (a failure is one warning through the sink). The sink is not owned.
	TavrinDriver(const std::string& base_dir, const std::string& appdata_dir, const std::string& scene_path,
	             bool build_world, ThreadMessageSink* sink);
	~TavrinDriver() override;

	TavrinDriver(const TavrinDriver&) = delete;
	TavrinDriver& operator=(const TavrinDriver&) = delete;

	void print(const std::string& text) override;
	void printStr(const std::string& text) override;

	// Prints the version, creates the process-wide tables, runs the one-shot tools of the command
	// line (ending the process for those that end it) and takes the output paths, the halt options
	// and the resume path. Throws TavrinDriverExcep (no scene path: the usage text, then
	// "No Scene file path specified.").
	void init(const ArgumentParser& args);

	// Loads and builds the scene. Throws TavrinDriverExcep.
	void buildScene(const unsigned int* seed_in, uint32_t& seed_out);
	bool isBuiltAndReadyToRender() const { return built; }

	// The periodic work of one loop pass; true when a halt condition has been reached.
	bool mainThink();

	// Total samples, render time in seconds (resumed time included) and samples per pixel.
	void getStats(uint64_t& total_samples, double& time_elapsed, double& samples_per_pixel) const;

	// Pause (0) stops the render timer, resume (3) restarts it; other codes leave it.
	void respondToRenderControlMessage(const RenderControlMessage& msg);
	// The driver itself takes no priority; its render threads do.
	void handleSetPriorityMessage(const SetPriorityMessage&) {}

	// Creates "cache" with "tree_cache", "network_cache" and "elc_cache", and "renders", in the
	// application-data folder, each when missing. The first failure ends it with one "Warning: "
	// line through out (when given); nothing is thrown.
	static void createCacheDirectories(const std::string& appdata_dir, PrintOutput* out);

	// Offline tone mapping of a resumable render image into a PNG. Throws TavrinDriverExcep.
	static void tonemapTVI(PrintOutput& out, const std::string& base_dir, const std::string& appdata_dir,
	                       const std::string& scene_path, const std::string& tvi_path, const std::string& png_path);

	const std::string& getPNGPath() const { return png_path; }
	const std::string& getTVIPath() const { return tvi_path; }
	const std::string& getUntonemappedEXRPath() const { return untonemapped_exr_path; }
	const std::string& getTonemappedEXRPath() const { return tonemapped_exr_path; }
	const std::string& getResumePath() const { return resume_path; }
	const std::string& getSceneDirectory() const { return scene_dir; }
	const RendererSettings& getSettings() const { return settings; }

private:
	// The render-image comparison of "--diff": (A - B) * scale + 0.5 of the normalised films as a PNG.
	void diffRenderImages(const std::string& a_path, const std::string& b_path, const std::string& out_path,
	                      const std::string& scale_text);
	void shutdown();

	Mutex mutex;
	double previous_render_time;
	bool build_world;
	std::string png_path, tvi_path, untonemapped_exr_path, tonemapped_exr_path;
	std::string scene_dir;
	Timer render_timer;
	Timer save_timer;
	Timer progress_timer;
	std::string scene_path, base_dir, appdata_dir;
	RendererSettings settings;
	ThreadMessageSink* sink;
	std::string resume_path;
	ArgumentParser args;
	bool built;
	std::unique_ptr<Watermarker> watermarker;
	bool halt_requested;
};
