#pragma once

#include "geometry/RendererSettings.h"
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "utils/ArgumentParser.h"
#include "utils/Mutex.h"
#include "utils/PrintOutput.h"
#include "utils/Rect2.h"
#include "utils/StopQuery.h"
#include "utils/Timer.h"
#include "utils/Vec3.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Camera;
class MasterBuffer;
class RayMesh;
class RenderControlMessage;
class SceneLoader;
class SetPriorityMessage;
class TextDrawer;
class ThreadMessageSink;
class Watermarker;
class World;

// The render engine of one render: render settings, scene loader and World, the film (MasterBuffer)
// with the working images of tone mapping, output paths, timers and the logo overlay. It reports only
// through the sink it is given (print and printStr hand LogMessages to it under the driver mutex) and
// starts no threads. Everything but the film is touched only by the thread that owns the driver; the
// film is shared with the render threads under its own mutex. init creates the process-wide tables;
// after a halt or a stop finishRender (or else the destructor) saves once more; the destructor then deletes
// the tables in a fixed order.
class TavrinDriver final : public PrintOutput
{
public:
	// Loads the logo from the resources folder (a failure throws TavrinDriverExcep with its message),
	// creates the cache folders (a failure is one warning through the sink) and takes the default output
	// name: "im<seconds since 1970>", or "im<seconds>_<n>" with the lowest n from 2 that no picture in the
	// renders folder and no other driver holds. The name is reserved by an empty hidden file
	// "renders/.<name>.reserved" created exclusively (unique across processes) and removed by the
	// destructor. The sink is not owned.
	TavrinDriver(const std::string& base_dir, const std::string& appdata_dir, const std::string& scene_path,
	             bool build_world, ThreadMessageSink* sink);
	~TavrinDriver() override;

	TavrinDriver(const TavrinDriver&) = delete;
	TavrinDriver& operator=(const TavrinDriver&) = delete;

	void print(const std::string& text) override;
	void printStr(const std::string& text) override;

	// Prints the version, creates the process-wide tables, runs the one-shot tools of the command
	// line (ending the process for those that end it), reads the render defaults file and takes the
	// output paths, the halt options and the resume path; then creates the empty World and the
	// scene-dependent tables. Throws TavrinDriverExcep (no scene path: the usage text, then
	// "No Scene file path specified.").
	void init(const ArgumentParser& args);

	// Loads and builds the scene, allocates the film and the working images and fixes the seed, the
	// thread count and the render region (normalised to the film buffer). Once the scene file is read and
	// before the World is built, every picture the settings ask for is checked (checkOutputPaths). Throws
	// TavrinDriverExcep.
	void buildScene(const unsigned int* seed_in, uint32_t& seed_out, Rect2<double>& render_region_out);
	// For a scene received from another machine: its file references must stay inside its folder
	// (SceneLoader::setRefuseOutsideReferences), and the pictures, which such a render does not save, are
	// not checked. Call before buildScene.
	void refuseReferencesOutsideSceneFolder();
	// Asked between the passes of buildScene (not owned; null: never). When it answers true, buildScene throws
	// StopRequested and nothing is rendered.
	void setStopRequest(const StopQuery* request) { stop_request = request; }
	bool isBuiltAndReadyToRender() const { return built; }

	// The periodic work of one loop pass (progress lines, periodic saving, halt checks); true when a
	// halt condition has been reached, after which finishRender saves once more. The halt time counts
	// from the moment the film received its first sample after the build (so a preprocess or a warm-up does
	// not eat it; a line says when, if a halt time is set); the samples per pixel count the whole film, whose
	// sample limit it keeps at that halt (the render threads end themselves there). At a halt the render time
	// stops: at the moment the film reached the count, or at the halt time's pass.
	bool mainThink();
	// How long the loop may wait before the next mainThink: a second, or less when a halt time is due sooner.
	double secondsToNextThink() const;
	// The render is being stopped (a stop command or signal): one line, and finishRender saves every
	// picture of the final film as after a halt.
	void stop();
	// After a halt or a stop, once every thread that adds to the film has ended: the progress lines of the
	// final film and its last save, in which a picture that cannot be written to its path is written to the
	// renders folder under the default name instead (and a line says where). Runs once (the destructor
	// runs it when nobody did); false when a picture the settings ask for could not be written anywhere.
	bool finishRender();
	// For a render whose samples all come from elsewhere (a master that does not render): the halt time
	// counts from now, not from the first slave frame.
	void haltTimeCountsFromNow();
	// For a render that ends while its driver lives on (a host keeps developing and saving the film):
	// endRender stops the render time for good; saveFinalPicturesNow, once the threads that fill the
	// film have ended, writes the final pictures, after which the destructor writes nothing.
	void endRender() { render_timer.pause(); }
	void saveFinalPicturesNow();

	// Total samples, render time in seconds (resumed time included) and samples per pixel.
	void getStats(uint64_t& total_samples, double& time_elapsed, double& samples_per_pixel) const;
	// Two progress lines: samples so far and the rate. Needs the film.
	void printSamplesPerSec();

	// Pause (0) stops the render timer, resume (3) restarts it; other codes leave it.
	void respondToRenderControlMessage(const RenderControlMessage& msg);
	// The driver itself takes no priority; its render threads do.
	void handleSetPriorityMessage(const SetPriorityMessage&) {}

	// A live edit as an XML element (tonemapping, layer_controls, aperture_diffraction, white_point
	// or renderer_settings), used from the next tone mapping or save on. Throws TavrinDriverExcep.
	void updateXMLElement(const std::string& xml);
	// Registers a mesh built outside the scene file with the scene loader. Throws TavrinDriverExcep.
	void handleMesh(RayMesh* mesh);

	// Tone-maps the film into the front end's 8-bit picture; the front end's mutex is held only
	// while the picture is written, always after the film's mutex.
	void toneMapToLDRBuffer(Mutex& bitmap_mutex, Bitmap& bitmap);

	// Writes every picture the settings ask for (render image, EXRs, PNG) from the current film,
	// each to its path + "_temp" and then moved over the path. A failure is a "WARNING: Failed to save
	// <picture> to '<path>': <reason>" line, an "ERROR: " line for the render image (it falls behind the
	// other pictures). Nothing is written before the first sample.
	void saveImages();
	// On request: the un-tone-mapped EXR (EXRSavedMessage) or the render image (TVISavedMessage);
	// a failure is an ErrorMessage.
	void saveEXR(const std::string& path);
	void saveTVI(const std::string& path);

	// The film as a displayable picture of the output size, RGB in [0, 1] (unclamped for a
	// super-sample factor below 2). A sample count of 0 or less leaves out alone. The caller holds
	// the film's mutex. With a camera, diffraction follows the settings; without one it is skipped.
	// messages receives the lines of the diffraction step.
	static void doTonemap(const std::vector<Image>& layers, double num_samples, std::vector<std::string>& messages,
	                      const RendererSettings& settings, std::vector<Vec3<float>>& layer_gains, Image& summed_image,
	                      Image& scratch_image, const Camera* camera, const TextDrawer* text_drawer,
	                      double elapsed_seconds, Image& out);

	// The PNG with its sixteen text entries. A write failure is a "WARNING: Failed to save PNG to
	// '<path>': " line; an empty bitmap throws TavrinDriverExcep.
	static void savePNG(const Bitmap& bitmap, const std::string& path, PrintOutput& out, double num_samples,
	                    double render_time, const std::string& scene_path, const RendererSettings& settings);
	// As savePNG, but a write failure throws TavrinDriverExcep (its text as savePNG's warning).
	static void writePNG(const Bitmap& bitmap, const std::string& path, PrintOutput& out, double num_samples,
	                     double render_time, const std::string& scene_path, const RendererSettings& settings);
	// The film without tone mapping as linear RGB (32-bit float EXR). Throws TavrinDriverExcep.
	static void doSaveUnToneMappedEXR(const std::vector<Image>& layers, const std::string& path, double num_samples,
	                                  Image& summed_image, Image& scratch_image, const RendererSettings& settings,
	                                  std::vector<Vec3<float>>& layer_gains, const Camera* camera,
	                                  const Watermarker& watermarker, PrintOutput& out);
	// A tone-mapped picture as a 32-bit float EXR. Throws TavrinDriverExcep.
	static void doSaveToneMappedEXR(const Image& image, const std::string& path, const Watermarker& watermarker,
	                                const RendererSettings& settings, PrintOutput& out);
	// The resumable render image. Throws TavrinDriverExcep.
	static void doSaveTvi(const std::vector<Image>& layers, const std::vector<std::string>& layer_names,
	                      const std::string& path, double num_samples, double render_time, int super_sample_factor,
	                      uint32_t seed, PrintOutput& out);

	// Creates "cache" with "tree_cache", "network_cache" and "elc_cache", and "renders", in the
	// application-data folder, each when missing. The first failure ends it with one "Warning: "
	// line through out (when given); nothing is thrown.
	static void createCacheDirectories(const std::string& appdata_dir, PrintOutput* out);

	// "inifile.xml" of the folder (root config, child renderer_settings) into the settings.
	// Throws TavrinDriverExcep.
	static void parseIniFile(const std::string& dir, RendererSettings& settings, PrintOutput& out);
	// A "<config><renderer_settings>" document held in the text into the settings; an element that appears
	// again is replaced by its later appearance (fragments added one after another). Throws
	// TavrinDriverExcep quoting the text.
	static void parseRendererSettings(const std::string& xml, RendererSettings& settings, PrintOutput& out);

	// Offline tone mapping of a resumable render image into a PNG, with the scene's settings, tone
	// mapping and camera (loaded without lights; the world is not built) and the image's sample count
	// and render time. Every failure, a PNG that cannot be written included, throws TavrinDriverExcep.
	static void tonemapTVI(PrintOutput& out, const std::string& base_dir, const std::string& appdata_dir,
	                       const std::string& scene_path, const std::string& tvi_path, const std::string& png_path);

	// The largest super-sample factor and output side the driver renders.
	static const int MAX_SUPER_SAMPLE_FACTOR = RendererSettings::MAX_SUPER_SAMPLE_FACTOR;
	static const int MAX_IMAGE_SIZE = 100000;
	// The largest film, in film pixels (width x height x super-sample factor squared, margins left out): 8K UHD at
	// the default factor 2 fits; the film and its working images take about 38 bytes per film pixel with one light
	// layer (5 GB here) and 12 bytes more for each further layer.
	static const uint64_t MAX_FILM_PIXELS = (uint64_t)1 << 27;

	// Checks the film sizes of the settings: super-sample factor in [1, MAX_SUPER_SAMPLE_FACTOR],
	// width and height in [1, MAX_IMAGE_SIZE], the film at most MAX_FILM_PIXELS. Throws TavrinDriverExcep.
	static void checkFilmSize(const RendererSettings& settings);

	// Throws TavrinDriverExcep for the first picture the settings ask for whose path is that of another
	// picture, the scene file or a file the scene refers to, names something other than a regular file (a
	// folder, a device), or lies in a folder that is missing or in which the picture cannot be created.
	void checkOutputPaths() const;

	// Allocates the film of the settings' size with num_layers layers and sizes the working images
	// (scene building step; without a scene it lets the film pipeline run on its own).
	void allocateFilm(unsigned int num_layers);

	const std::string& getPNGPath() const { return png_path; }
	const std::string& getTVIPath() const { return tvi_path; }
	const std::string& getUntonemappedEXRPath() const { return untonemapped_exr_path; }
	const std::string& getTonemappedEXRPath() const { return tonemapped_exr_path; }
	const std::string& getResumePath() const { return resume_path; }
	// The default output name without extension ("im<seconds>" or "im<seconds>_<n>").
	const std::string& getDefaultName() const { return default_name; }
	const std::string& getSceneDirectory() const { return scene_dir; }
	const RendererSettings& getSettings() const { return settings; }
	RendererSettings& getSettings() { return settings; }
	MasterBuffer* getMasterBuffer() { return film.get(); }
	World* getWorld() { return world; }
	uint32_t getSeed() const { return seed; }
	const Image& getFinalImage() const { return final_image; }

private:
	// The render-image comparison of "--diff": (A - B) * scale + 0.5 of the normalised films as a PNG.
	void diffRenderImages(const std::string& a_path, const std::string& b_path, const std::string& out_path,
	                      const std::string& scale_text);
	// Render time of this run plus the time carried over from a resumed render image.
	double totalRenderTime() const;
	double samplesPerPixel(double num_samples) const;
	const Camera* camera() const;
	void resumeFromImage();
	void printSettingsSummary(unsigned int buffer_w, unsigned int buffer_h);
	std::string guiSettingsXML() const;
	void shutdown();
	// Takes the default output name and sets the four default paths.
	void reserveDefaultName();
	// The renders folder's path of the default name with the suffix (".png", "_tonemapped.exr", ...).
	std::string defaultOutputPath(const std::string& suffix) const;
	// saveImages, and for the final save the fallback to the renders folder; false when a picture could
	// not be written anywhere (only the final save tries a second place).
	bool savePictures(bool final_save);

	Mutex mutex;
	double previous_render_time;
	bool build_world;
	World* world; // owned; deleted by shutdown in its place among the process-wide tables
	Image summed_image, scratch_image, final_image;
	Bitmap picture;
	std::string png_path, tvi_path, untonemapped_exr_path, tonemapped_exr_path;
	std::string scene_dir;
	Timer render_timer;
	std::unique_ptr<TextDrawer> text_drawer;
	Timer save_timer;
	Timer progress_timer;
	std::string scene_path, base_dir, appdata_dir;
	RendererSettings settings;
	std::unique_ptr<MasterBuffer> film;
	uint32_t seed;
	ThreadMessageSink* sink;
	std::unique_ptr<SceneLoader> scene_loader;
	std::string resume_path;
	ArgumentParser args;
	bool built;
	std::unique_ptr<Watermarker> watermarker;
	bool final_save_requested; // a halt or a stop
	bool final_save_done = false;
	std::string default_name;
	std::string name_reservation;   // the hidden file holding default_name; empty when none was made
	double samples_at_render_start; // film total at the end of the build (a resumed film's samples)
	double sampling_start_time;     // render time of the first new sample; negative until then
	std::vector<Vec3<float>> layer_gains;
	const StopQuery* stop_request = nullptr;
	bool saves_pictures = true;
};
