// Whole renders of the console program: the picture's values, the saved files, and stopping by signal.
#include "graphics/Bitmap.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "spectral/ColourSpaceConverter.h"
#include "spectral/SingleFreq.h"
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"
#include "utils/Colour3.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>

namespace
{

class ConsoleRender : public ::testing::Test
{
protected:
	ConsoleRender() { std::filesystem::create_directories(dir.path + "/xdg"); }

	ProgramResult render(const std::vector<std::string>& args)
	{
		return runProgram(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", dir.path + "/xdg"}}, dir.path);
	}

	std::string writeFile(const std::string& name, const std::string& text)
	{
		const std::string path = dir.path + "/" + name;
		std::ofstream(path) << text;
		return path;
	}

	std::vector<std::string> tempFilesLeft() const
	{
		std::vector<std::string> left;
		for(const auto& e : std::filesystem::recursive_directory_iterator(dir.path))
			if(e.path().filename().string().find("_temp") != std::string::npos)
				left.push_back(e.path().string());
		return left;
	}

	TempDir dir;
};

// The furnace: a uniform background of radiance L and an albedo-1 sphere filling the view. Every pixel
// then sees radiance L, and with this camera the film holds, per pixel,
//   XYZ = L * mean over 400..700 nm of the colour-matching functions * exposure * lens area * sensor area / d^2
// (on the axis; the field of view is narrow enough for the fall-off to vanish at the centre). The sensor
// area is that of the whole film buffer, margins included.
struct Furnace
{
	static constexpr int width = 32, height = 24, margin = 4;
	static constexpr double radiance = 0.8;
	static constexpr double exposure = 0.05, lens_radius = 0.001, sensor_width = 0.0036, lens_sensor_dist = 0.04;

	static double sensorArea()
	{
		const double w = sensor_width * (width + 2.0 * margin) / width;
		const double h = sensor_width * height / width * (height + 2.0 * margin) / height;
		return w * h;
	}

	static Colour3<double> filmXYZ()
	{
		Colour3<double> mean(0, 0, 0);
		const int n = 30000;
		for(int i = 0; i < n; ++i)
		{
			const Vec3<float> c = SingleFreq::getXYZ_CIE_2DegForWavelen(400.0f + 300.0f * (i + 0.5f) / n);
			mean.r += c.x / n;
			mean.g += c.y / n;
			mean.b += c.z / n;
		}
		const double camera =
		    exposure * M_PI * lens_radius * lens_radius * sensorArea() / (lens_sensor_dist * lens_sensor_dist);
		return Colour3<double>(mean.r * radiance * camera, mean.g * radiance * camera, mean.b * radiance * camera);
	}

	// The linear tone-mapper scale that shows the furnace's luminance as 0.5.
	static double toneScale() { return 0.5 / filmXYZ().g; }

	static std::string scene(double albedo, const std::string& extra_settings)
	{
		char camera[512];
		std::snprintf(camera, sizeof(camera),
		              "<camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up>"
		              "<aperture_radius>%g</aperture_radius><focus_distance>3</focus_distance>"
		              "<sensor_width>%g</sensor_width><lens_sensor_dist>%g</lens_sensor_dist>"
		              "<exposure_duration>%g</exposure_duration><white_balance>E</white_balance></camera>",
		              lens_radius, sensor_width, lens_sensor_dist, exposure);
		return "<?xml version=\"1.0\" encoding=\"utf-8\"?><scene><renderer_settings><width>" + std::to_string(width) +
		       "</width><height>" + std::to_string(height) +
		       "</height><super_sample_factor>1</super_sample_factor><metropolis>false</metropolis>"
		       "<bidirectional>false</bidirectional>" +
		       extra_settings + "</renderer_settings><tonemapping><linear><scale>" + std::to_string(toneScale()) +
		       "</scale></linear></tonemapping>" + camera + "<background><spectrum><uniform><value>" +
		       std::to_string(radiance) +
		       "</value></uniform></spectrum></background><material><name>m</name><diffuse><albedo><constant>"
		       "<uniform><value>" +
		       std::to_string(albedo) +
		       "</value></uniform></constant></albedo></diffuse></material><sphere><center>0 0 0</center>"
		       "<radius>1</radius><material_name>m</material_name></sphere></scene>";
	}
};

// Mean of each channel over the centre block of the picture.
Colour3<double> centreMean(const Bitmap& b, int half)
{
	Colour3<double> sum(0, 0, 0);
	int n = 0;
	for(int y = (int)b.getHeight() / 2 - half; y < (int)b.getHeight() / 2 + half; ++y)
		for(int x = (int)b.getWidth() / 2 - half; x < (int)b.getWidth() / 2 + half; ++x, ++n)
		{
			sum.r += b.getPixel(x, y)[0];
			sum.g += b.getPixel(x, y)[1];
			sum.b += b.getPixel(x, y)[2];
		}
	return Colour3<double>(sum.r / n, sum.g / n, sum.b / n);
}

// The byte the linear tone mapper gives the film's XYZ through the E-white converter.
Colour3<double> expectedBytes(double albedo_factor)
{
	const Colour3<double> xyz = Furnace::filmXYZ();
	const double s = Furnace::toneScale() * albedo_factor;
	Colour3<float> c((float)(xyz.r * s), (float)(xyz.g * s), (float)(xyz.b * s));
	const Vec2<double> e = ColourSpaceConverter::getWhitepointForWhiteBalance("E");
	ColourSpaceConverter(e.x, e.y).convertFromXYZToSRGB(&c, 1);
	auto byte = [](float v) { return (double)(int)(255.0f * std::min(1.0f, std::pow(std::max(0.f, v), 1 / 2.2f))); };
	return Colour3<double>(byte(c.r), byte(c.g), byte(c.b));
}

TEST_F(ConsoleRender, WhiteFurnaceShowsTheBackgroundRadianceAndLosesNoSample)
{
	// A short render (enough samples for a 1 % mean over the centre), so that the samples still buffered
	// in the samplers at the halt would be a visible part of the total if they were dropped.
	const std::string scene =
	    writeFile("furnace.tvs", Furnace::scene(1.0, "<halt_samples_per_pixel>300</halt_samples_per_pixel>"
	                                                 "<save_tvi>true</save_tvi>"));
	const std::string png = dir.path + "/furnace.png", tvi = dir.path + "/furnace.tvi";
	const ProgramResult r = render({scene, "-o", png, "-tvio", tvi, "-t", "4"});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("Halt samples per pixel reached, quitting..."), std::string::npos) << r.out;
	EXPECT_TRUE(tempFilesLeft().empty());

	Bitmap picture;
	PNGDecoder::decode(png, picture);
	ASSERT_EQ(picture.getWidth(), (unsigned int)Furnace::width);
	ASSERT_EQ(picture.getHeight(), (unsigned int)Furnace::height);
	const Colour3<double> got = centreMean(picture, 4);
	const Colour3<double> want = expectedBytes(1.0);
	EXPECT_NEAR(got.r, want.r, 2.0);
	EXPECT_NEAR(got.g, want.g, 2.0);
	EXPECT_NEAR(got.b, want.b, 2.0);

	// The render image: its total is what the picture was normalised by, and its film agrees.
	TavrinImage image;
	std::vector<Image> layers;
	std::vector<std::string> names;
	image.read(tvi, layers, names);
	ASSERT_EQ(layers.size(), 1u);
	double y = 0;
	int n = 0;
	const unsigned int w = layers[0].getWidth(), h = layers[0].getHeight();
	for(unsigned int py = h / 2 - 4; py < h / 2 + 4; ++py)
		for(unsigned int px = w / 2 - 4; px < w / 2 + 4; ++px, ++n)
			y += layers[0].getPixel(px, py).g;
	const double mean_y = y / n * (double)(w * h) / image.header.num_samples;
	EXPECT_NEAR(mean_y / Furnace::filmXYZ().g, 1.0, 0.01);

	const std::map<std::string, std::string> meta = PNGDecoder::getMetaData(png);
	EXPECT_EQ(meta.at("num_samples"), std::to_string((long long)image.header.num_samples) + ".00000");
}

// The render threads end at the halt themselves: the film holds at most one more pass of each thread
// than asked for, whatever the thread count, and every saved picture says how many it holds.
TEST_F(ConsoleRender, HaltAtSamplesPerPixelEndsWithinOnePassOfTheRenderThreads)
{
	const double pixels = Furnace::width * Furnace::height, pass = 10000; // calls per pass of a render thread
	for(const int threads : {1, 3})
	{
		SCOPED_TRACE(threads);
		const std::string scene =
		    writeFile("spp.tvs", Furnace::scene(1.0, "<halt_samples_per_pixel>4</halt_samples_per_pixel>"
		                                             "<save_tvi>true</save_tvi>"));
		const std::string png = dir.path + "/spp.png", tvi = dir.path + "/spp.tvi";
		const ProgramResult r = render({scene, "-o", png, "-tvio", tvi, "-t", std::to_string(threads)});
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		TavrinImage image;
		std::vector<Image> layers;
		std::vector<std::string> names;
		image.read(tvi, layers, names);
		const double spp = image.header.num_samples / pixels;
		EXPECT_GE(spp, 4.0);
		EXPECT_LE(spp, 4.0 + threads * pass / pixels);
		EXPECT_EQ(PNGDecoder::getMetaData(png).at("num_samples"),
		          std::to_string((long long)image.header.num_samples) + ".00000");
		// The last statistics are those of the saved film.
		const size_t done = r.out.rfind("Done ");
		ASSERT_NE(done, std::string::npos) << r.out;
		EXPECT_EQ(r.out.substr(done, r.out.find(" samples (", done) - done),
		          "Done " + std::to_string((long long)(image.header.num_samples / 1000)) + "k");
	}
}

TEST_F(ConsoleRender, HalfAlbedoSphereIsHalfAsBright)
{
	const std::string scene =
	    writeFile("half.tvs", Furnace::scene(0.5, "<halt_samples_per_pixel>64</halt_samples_per_pixel>"));
	const std::string png = dir.path + "/half.png";
	const ProgramResult r = render({scene, "-o", png, "-t", "2"});
	ASSERT_EQ(r.status, 0) << r.err;
	Bitmap picture;
	PNGDecoder::decode(png, picture);
	const Colour3<double> got = centreMean(picture, 4);
	const Colour3<double> want = expectedBytes(0.5);
	EXPECT_NEAR(got.g, want.g, 2.0);
}

TEST_F(ConsoleRender, RendersThatCannotRunFailWithOneErrorAndExitOne)
{
	const std::string furnace = writeFile("f.tvs", Furnace::scene(1.0, ""));
	std::string dark = Furnace::scene(1.0, "");
	const size_t b = dark.find("<background>"), e = dark.find("</background>") + std::string("</background>").size();
	dark.erase(b, e - b);
	const std::string unlit = writeFile("dark.tvs", dark);
	const struct
	{
		std::vector<std::string> args;
		std::string error;
	} cases[] = {
	    {{furnace, "--settings", "<super_sample_factor>64</super_sample_factor>"},
	     "SceneLoaderExcep: super_sample_factor must be between 1 and 32, got 64.  (In element 'super_sample_factor', "
	     "around line 1, column 66) (In XML '<?xml version=\"1.0\" encoding=\"utf-8\"?><config><renderer_settings>"
	     "<super_sample_factor>64</super_sample_factor></renderer_settings></config>')"},
	    {{furnace, "--settings", "<width>200000</width>"},
	     "width and height must be between 1 and 100000, got 200000 x 24."},
	    {{furnace, "-t", "0"}, "Need to have at least one thread."},
	    {{unlit}, "Scene must contain at least one light source."},
	    // No GPU tracer in this build: an error instead of a render that never starts.
	    {{furnace, "--settings", "<gpu>true</gpu>"},
	     "ERROR initialising batched ray tracer: Error initialising batched GPU ray tracer: build does not support "
	     "OpenCL or CUDA"},
	};
	for(const auto& c : cases)
	{
		std::vector<std::string> args = c.args;
		args.insert(args.end(), {"-o", dir.path + "/never.png", "-haltspp", "1"});
		const ProgramResult r = render(args);
		EXPECT_EQ(r.status, 1) << c.error << r.out;
		EXPECT_EQ(r.err, c.error + "\n");
		EXPECT_FALSE(std::filesystem::exists(dir.path + "/never.png")) << c.error;
	}
}

TEST_F(ConsoleRender, ResumedRenderContinuesTheFilmAndRefusesAnotherSize)
{
	const std::string scene =
	    writeFile("r.tvs", Furnace::scene(1.0, "<halt_samples_per_pixel>100</halt_samples_per_pixel>"
	                                           "<save_tvi>true</save_tvi>"));
	const std::string first = dir.path + "/first.tvi", second = dir.path + "/second.tvi";
	ASSERT_EQ(render({scene, "-o", dir.path + "/a.png", "-tvio", first, "-t", "2", "-seed", "7"}).status, 0);
	TavrinImage a;
	std::vector<Image> layers;
	std::vector<std::string> names;
	a.read(first, layers, names);

	// The resumed film already holds its samples: halt one sample per pixel later.
	const int halt = (int)(a.header.num_samples / (Furnace::width * Furnace::height)) + 1;
	const ProgramResult r =
	    render({scene, "-r", first, "-o", dir.path + "/b.png", "-tvio", second, "-t", "2", "--settings",
	            "<halt_samples_per_pixel>" + std::to_string(halt) + "</halt_samples_per_pixel>"});
	ASSERT_EQ(r.status, 0) << r.err;
	EXPECT_NE(r.out.find("Resuming with tavrin image buffer '" + first + "'..."), std::string::npos);
	TavrinImage b;
	b.read(second, layers, names);
	EXPECT_GT(b.header.num_samples, a.header.num_samples);
	EXPECT_GT(b.header.render_time, a.header.render_time);
	EXPECT_EQ(b.header.seed, 107u);
	const Colour3<double> want = expectedBytes(1.0);
	Bitmap picture;
	PNGDecoder::decode(dir.path + "/b.png", picture);
	EXPECT_NEAR(centreMean(picture, 4).g, want.g, 2.0);

	const ProgramResult wrong =
	    render({scene, "-r", first, "-o", dir.path + "/c.png", "--settings", "<width>16</width>"});
	EXPECT_EQ(wrong.status, 1);
	EXPECT_EQ(wrong.err, "Resuming buffer width does not match: 24 vs 40\n");
}

// Starts the program without waiting; the streams go to files in the folder.
pid_t spawn(const std::vector<std::string>& args, const std::string& xdg, const std::string& scratch)
{
	const pid_t pid = fork();
	if(pid == 0)
	{
		const int out = open((scratch + "/spawn_out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		const int err = open((scratch + "/spawn_err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(out, 1);
		dup2(err, 2);
		setenv("XDG_DATA_HOME", xdg.c_str(), 1);
		std::vector<char*> argv{const_cast<char*>(TAVRIN_CONSOLE_EXE)};
		for(const std::string& a : args)
			argv.push_back(const_cast<char*>(a.c_str()));
		argv.push_back(nullptr);
		execv(TAVRIN_CONSOLE_EXE, argv.data());
		_exit(127);
	}
	return pid;
}

// Waits until the file holds the text; false after timeout_s seconds.
bool waitForText(const std::string& path, const std::string& text, double timeout_s)
{
	for(int i = 0;; ++i)
	{
		if(readWholeFile(path).find(text) != std::string::npos)
			return true;
		if(i >= (int)(timeout_s * 20))
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
}

// The exit status of the process, or -1 when it has not ended within timeout_s seconds (it is then
// killed) or did not exit normally.
int waitForExit(pid_t pid, double timeout_s)
{
	int status = 0;
	for(int i = 0; i < (int)(timeout_s * 20); ++i)
	{
		if(waitpid(pid, &status, WNOHANG) == pid)
			return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	kill(pid, SIGKILL);
	waitpid(pid, &status, 0);
	return -1;
}

// The sample count, in thousands, of the first progress report in the log that shows samples; 0 when none comes
// within timeout_s seconds.
double reportedThousandsOfSamples(const std::string& log, double timeout_s)
{
	const std::string report = "Total render time elapsed", done = "\nDone ";
	for(int i = 0; i <= (int)(timeout_s * 20); ++i)
	{
		const std::string text = readWholeFile(log);
		for(size_t at = text.find(report); at != std::string::npos; at = text.find(report, at + 1))
		{
			const size_t d = text.find(done, at), end = d == std::string::npos ? d : text.find("k samples (", d);
			const size_t next = text.find(report, at + 1);
			if(end == std::string::npos || (next != std::string::npos && d > next))
				continue;
			const double thousands = std::stod(text.substr(d + done.size(), end - d - done.size()));
			if(thousands > 0)
				return thousands;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
	}
	return 0;
}

// A closed sphere of albedo a around a small lamp, seen by the Metropolis sampler over bidirectional paths:
// long paths make the sampler's warm-up last seconds (about 1.5 s at 0.8, minutes at 0.98).
std::string enclosedLampScene(double albedo)
{
	std::string scene = Furnace::scene(1.0, "<max_depth>1000</max_depth>");
	for(const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
	        {"<metropolis>false</metropolis>", "<metropolis>true</metropolis>"},
	        {"<bidirectional>false</bidirectional>", "<bidirectional>true</bidirectional>"}})
		scene.replace(scene.find(from), from.size(), to);
	const size_t b = scene.find("<background>"), e = scene.find("</scene>");
	scene.replace(b, e - b,
	              "<material><name>wall</name><diffuse><albedo><constant><uniform><value>" + std::to_string(albedo) +
	                  "</value></uniform></constant></albedo></diffuse></material>"
	                  "<material><name>lamp</name><diffuse><albedo><constant><uniform><value>0.5</value></uniform>"
	                  "</constant></albedo><base_emission><constant><uniform><value>1</value></uniform></constant>"
	                  "</base_emission></diffuse></material>"
	                  "<sphere><center>0 0 0</center><radius>10</radius><material_name>wall</material_name></sphere>"
	                  "<sphere><center>0 0 0</center><radius>0.5</radius><material_name>lamp</material_name></sphere>");
	return scene;
}

TEST_F(ConsoleRender, StopSignalSavesEveryPictureOfTheFinalFilm)
{
	for(const int sig : {SIGTERM, SIGINT})
	{
		SCOPED_TRACE(sig);
		const std::string scene =
		    writeFile("long.tvs", Furnace::scene(1.0, "<save_tvi>true</save_tvi>"
		                                              "<save_untonemapped_exr>true</save_untonemapped_exr>"
		                                              "<save_tonemapped_exr>true</save_tonemapped_exr>"));
		const std::string png = dir.path + "/long.png", tvi = dir.path + "/long.tvi";
		const std::string uexr = dir.path + "/u.exr", texr = dir.path + "/t.exr";
		for(const std::string& f : {png, tvi, uexr, texr, dir.path + "/xdg/Tavrin Renderer/log.txt"})
			std::filesystem::remove(f);
		// No periodic save comes before the signal: whatever is saved is the final save.
		const pid_t pid = spawn(
		    {scene, "-o", png, "-tvio", tvi, "-uexro", uexr, "-texro", texr, "-t", "2", "-image_save_period", "1000"},
		    dir.path + "/xdg", dir.path);
		ASSERT_GT(pid, 0);
		// The log is flushed line by line, standard output is not.
		const std::string out = dir.path + "/spawn_out.txt", log = dir.path + "/xdg/Tavrin Renderer/log.txt";
		// The signal comes once a progress report (one every ten seconds) shows samples in the film; the final film
		// holds at least those.
		const double reported = reportedThousandsOfSamples(log, kProgramHangSeconds);
		ASSERT_GT(reported, 0) << readWholeFile(log);
		kill(pid, sig);
		EXPECT_EQ(waitForExit(pid, kProgramHangSeconds), 0) << readWholeFile(dir.path + "/spawn_err.txt");
		EXPECT_TRUE(waitForText(out, "Stop requested, quitting...", 0)) << readWholeFile(out);
		EXPECT_TRUE(tempFilesLeft().empty());

		// The render image, the two EXRs and the PNG, all of the same film, taken after the render threads ended.
		for(const std::string& f : {uexr, texr})
			EXPECT_TRUE(std::filesystem::exists(f)) << f;
		ASSERT_TRUE(std::filesystem::exists(tvi));
		TavrinImage image;
		std::vector<Image> layers;
		std::vector<std::string> names;
		image.read(tvi, layers, names);
		EXPECT_GE(std::floor(image.header.num_samples / 1000), reported);
		Bitmap picture;
		PNGDecoder::decode(png, picture);
		EXPECT_EQ(picture.getWidth(), (unsigned int)Furnace::width);
		EXPECT_EQ(PNGDecoder::getMetaData(png).at("num_samples"),
		          std::to_string((long long)image.header.num_samples) + ".00000");
		// The last statistics line is of the saved film, taken after the threads ended.
		const std::string printed = readWholeFile(out);
		const size_t done = printed.rfind("Done ");
		ASSERT_NE(done, std::string::npos) << printed;
		EXPECT_EQ(printed.substr(done, printed.find("k samples", done) - done),
		          "Done " + std::to_string((long long)(image.header.num_samples / 1000)));
	}
}

// A second signal during the final save ends the process at once with status 1. The signal comes when the
// save starts (with the render image); the two EXRs of the 2000 x 2000 film then take seconds, so the
// tone-mapped EXR and the PNG, written last, are never written.
TEST_F(ConsoleRender, SignalWatcherThreadEndsTheFinalSaveAtOnceOnASecondSignal)
{
	const int size = 2000;
	std::string scene = Furnace::scene(1.0, "<save_tvi>true</save_tvi><save_untonemapped_exr>true"
	                                        "</save_untonemapped_exr><save_tonemapped_exr>true</save_tonemapped_exr>");
	for(const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
	        {"<width>32</width>", "<width>" + std::to_string(size) + "</width>"},
	        {"<height>24</height>", "<height>" + std::to_string(size) + "</height>"}})
		scene.replace(scene.find(from), from.size(), to);
	const std::string png = dir.path + "/big.png", texr = dir.path + "/t.exr";
	const pid_t pid = spawn({writeFile("big.tvs", scene), "-o", png, "-tvio", dir.path + "/big.tvi", "-uexro",
	                         dir.path + "/u.exr", "-texro", texr, "-t", "2", "-image_save_period", "1000"},
	                        dir.path + "/xdg", dir.path);
	ASSERT_GT(pid, 0);
	const std::string log = dir.path + "/xdg/Tavrin Renderer/log.txt";
	EXPECT_TRUE(waitForText(log, "Starting render thread.", kProgramHangSeconds)) << readWholeFile(log);
	std::this_thread::sleep_for(std::chrono::milliseconds(500));
	kill(pid, SIGINT);
	EXPECT_TRUE(waitForText(log, "Saving Tavrin image (.tvi)", kProgramHangSeconds)) << readWholeFile(log);
	kill(pid, SIGTERM);
	EXPECT_EQ(waitForExit(pid, kProgramHangSeconds), 1) << readWholeFile(log);
	for(const std::string& f : {texr, png})
		EXPECT_FALSE(std::filesystem::exists(f)) << f;
}

TEST_F(ConsoleRender, HaltTimeCountsFromTheFirstSample)
{
	// The warm-up outlasts the halt time; the render still samples for the halt time and saves.
	const std::string scene = writeFile("warm.tvs", enclosedLampScene(0.8));
	const std::string png = dir.path + "/warm.png";
	const double halt = 0.5;
	const ProgramResult r = render({scene, "-o", png, "-t", "1", "-halt", std::to_string(halt)});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("Halt time reached, quitting..."), std::string::npos) << r.out;
	ASSERT_TRUE(std::filesystem::exists(png)) << r.out;
	const std::map<std::string, std::string> meta = PNGDecoder::getMetaData(png);
	EXPECT_GT(std::stod(meta.at("num_samples")), 0.0);
	// The preparation the driver recorded (printed whenever a halt time is set). The warm-up takes over a
	// second here; a tenth of one already tells a halt counted from the start from one counted from the first
	// sample.
	const std::string first = "First samples after ";
	const size_t at = r.out.find(first);
	ASSERT_NE(at, std::string::npos) << r.out;
	const double preparation = std::stod(r.out.substr(at + first.size()));
	ASSERT_GT(preparation, 0.1) << r.out;
	// The saved render time holds the preparation and then at least the halt time of sampling (the preparation
	// is printed to a thousandth of a second). A halt counted from the start would leave less than the halt time
	// after the preparation; a load can only lengthen the sampling.
	const double saved = std::stod(meta.at("render time elapsed"));
	EXPECT_GT(saved - preparation, halt - 0.001) << "saved render time " << saved << " s\n" << r.out;
}

// The render time saved at a samples-per-pixel halt is the time the render took, not the wait for the driver's
// next look at the film (a second): one thread renders the 4,096 samples of a 64 x 64 picture in a few
// hundredths of a second.
TEST_F(ConsoleRender, SamplesPerPixelHaltSavesTheRenderTimeNotThePollPeriod)
{
	const std::string scene = writeFile("quick.tvs", Furnace::scene(1.0, ""));
	const std::string png = dir.path + "/quick.png";
	const ProgramResult r =
	    render({scene, "-o", png, "-t", "1", "--settings",
	            "<width>64</width><height>64</height><halt_samples_per_pixel>1</halt_samples_per_pixel>"});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	const std::map<std::string, std::string> meta = PNGDecoder::getMetaData(png);
	const double saved = std::stod(meta.at("render time elapsed"));
	EXPECT_LT(saved, 1.0) << r.out;
	EXPECT_GT(std::stod(meta.at("samples_per_sec")), 4096.0) << r.out;
}

TEST_F(ConsoleRender, StopEndsTheWorkBeforeTheFirstSampleAtOnce)
{
	const struct
	{
		std::string scene;
		std::string settings;
		std::string started; // printed once the long work is under way
		std::string where;   // "spawn_out.txt" (flushed by the progress lines) or the log
	} cases[] = {
	    // The preprocess takes tens of seconds on every core, the warm-up minutes.
	    {Furnace::scene(1.0, ""), "<smart_path_tracer>true</smart_path_tracer>", "Shooting photons...",
	     "spawn_out.txt"},
	    {enclosedLampScene(0.98), "", "Starting render thread.", "xdg/Tavrin Renderer/log.txt"},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.started);
		const std::string scene = writeFile("slow.tvs", c.scene);
		const std::string png = dir.path + "/slow.png";
		std::filesystem::remove(dir.path + "/xdg/Tavrin Renderer/log.txt");
		const pid_t pid =
		    spawn({scene, "-o", png, "-t", "1", "-halt", "1", "--settings", c.settings}, dir.path + "/xdg", dir.path);
		ASSERT_GT(pid, 0);
		const std::string out = dir.path + "/spawn_out.txt";
		ASSERT_TRUE(waitForText(dir.path + "/" + c.where, c.started, kProgramHangSeconds)) << readWholeFile(out);
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		kill(pid, SIGINT);
		EXPECT_EQ(waitForExit(pid, kProgramHangSeconds), 0) << readWholeFile(out);
		EXPECT_TRUE(waitForText(out, "Render stopped before its first sample: no picture saved.", 0))
		    << readWholeFile(out);
		EXPECT_FALSE(std::filesystem::exists(png));
	}
}

TEST_F(ConsoleRender, CommandLineValuesThatTakeNoEffectAreNamed)
{
	const std::string t = dir.path + "/x.tvi", u = dir.path + "/u.exr", x = dir.path + "/t.exr";
	const struct
	{
		std::string scene_settings;
		std::vector<std::string> args;
		std::vector<std::string> lines; // every "Note: " line expected, in order
	} cases[] = {
	    // A "--settings" that leaves the value alone does not take the credit.
	    {"<halt_samples_per_pixel>1</halt_samples_per_pixel>",
	     {"-haltspp", "16", "--settings", "<verbose>false</verbose>"},
	     {"Note: halt_samples_per_pixel 1 from the scene file is used, not -haltspp 16 (the scene file takes "
	      "precedence over -haltspp)."}},
	    {"<halt_samples_per_pixel>1</halt_samples_per_pixel><halt_time>60</halt_time>",
	     {"-halt", "5.5"},
	     {"Note: halt_time 60 from the scene file is used, not -halt 5.5 (the scene file takes precedence over "
	      "-halt)."}},
	    {"",
	     {"-haltspp", "16", "--settings", "<halt_samples_per_pixel>1</halt_samples_per_pixel>"},
	     {"Note: halt_samples_per_pixel 1 from --settings is used, not -haltspp 16 (--settings takes precedence "
	      "over -haltspp)."}},
	    {"<halt_samples_per_pixel>1</halt_samples_per_pixel>",
	     {"-tvio", t, "-uexro", u, "-texro", x},
	     {"Note: -tvio " + t +
	          " will not be written: save_tvi is off (turn it on with <save_tvi>true</save_tvi> "
	          "in the scene's renderer_settings or in --settings).",
	      "Note: -uexro " + u +
	          " will not be written: save_untonemapped_exr is off (turn it on with "
	          "<save_untonemapped_exr>true</save_untonemapped_exr> in the scene's renderer_settings or in --settings).",
	      "Note: -texro " + x +
	          " will not be written: save_tonemapped_exr is off (turn it on with "
	          "<save_tonemapped_exr>true</save_tonemapped_exr> in the scene's renderer_settings or in --settings)."}},
	    // Values that take effect, or agree with the settings that win, say nothing.
	    {"<halt_samples_per_pixel>1</halt_samples_per_pixel><save_tvi>true</save_tvi>",
	     {"-haltspp", "1", "-tvio", t},
	     {}},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.args[1]);
		for(const std::string& f : {t, u, x})
			std::filesystem::remove(f);
		const std::string scene = writeFile("notes.tvs", Furnace::scene(1.0, c.scene_settings));
		std::vector<std::string> args = {scene, "-o", dir.path + "/notes.png", "-t", "1"};
		args.insert(args.end(), c.args.begin(), c.args.end());
		const ProgramResult r = render(args);
		ASSERT_EQ(r.status, 0) << r.out << r.err;
		std::vector<std::string> notes;
		std::istringstream lines(r.out);
		for(std::string line; std::getline(lines, line);)
			if(line.rfind("Note: ", 0) == 0)
				notes.push_back(line);
		EXPECT_EQ(notes, c.lines);
		EXPECT_EQ(std::filesystem::exists(t), c.lines.empty());
		EXPECT_FALSE(std::filesystem::exists(u) || std::filesystem::exists(x));
	}
}

// Every "--settings" is applied, in order: a later element replaces an earlier one, the others stay.
TEST_F(ConsoleRender, RepeatedSettingsAreAppliedInOrder)
{
	const std::string scene = writeFile("settings.tvs", Furnace::scene(1.0, ""));
	const std::string png = dir.path + "/settings.png";
	const ProgramResult r = render({scene, "-o", png, "-t", "1", "-haltspp", "2", "--settings",
	                                "<width>32</width><halt_samples_per_pixel>2</halt_samples_per_pixel>", "--settings",
	                                "<height>48</height>", "--settings", "<width>24</width>"});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	Bitmap picture;
	PNGDecoder::decode(png, picture);
	EXPECT_EQ(picture.getWidth(), 24u);
	EXPECT_EQ(picture.getHeight(), 48u);
	EXPECT_GE(std::stod(PNGDecoder::getMetaData(png).at("samples_per_pixel")), 2.0);
}

TEST_F(ConsoleRender, HeavyExampleScenesRenderWithProgressAndMetadata)
{
	for(const std::string name : {"minimal/minimal", "cornell/cornell", "objenv/objenv"})
	{
		const std::string png = dir.path + "/example.png";
		std::filesystem::remove(png);
		const ProgramResult r = render(
		    {TAVRIN_SOURCE_DIR "/examples/" + name + ".tvs", "-o", png, "-uexro", dir.path + "/u.exr", "--settings",
		     "<halt_samples_per_pixel>2</halt_samples_per_pixel><save_untonemapped_exr>true</"
		     "save_untonemapped_exr>"});
		ASSERT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
		EXPECT_NE(r.out.find("Starting render thread."), std::string::npos) << name;
		EXPECT_NE(r.out.find("Halt samples per pixel reached, quitting..."), std::string::npos) << name;
		EXPECT_EQ(PNGDecoder::getMetaData(png).size(), 16u) << name;
		EXPECT_TRUE(std::filesystem::exists(dir.path + "/u.exr")) << name;
		EXPECT_TRUE(tempFilesLeft().empty()) << name;
	}
}

} // namespace
