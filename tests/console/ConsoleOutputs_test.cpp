// Where the console program writes its pictures: outputs it refuses before rendering, a final save that
// falls back to the renders folder, the exit status when a picture is lost, and default names.
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace
{

namespace fs = std::filesystem;

const std::string one_spp = "<halt_samples_per_pixel>1</halt_samples_per_pixel>";

// A grey sphere filling the view of the path tracer, shown noisy at one sample per pixel (its pictures hardly
// compress). The settings hold the halt.
std::string sceneText(int width, int height, const std::string& extra_settings, const std::string& extra_elements = "")
{
	return "<?xml version=\"1.0\" encoding=\"utf-8\"?><scene><renderer_settings><width>" + std::to_string(width) +
	       "</width><height>" + std::to_string(height) +
	       "</height><super_sample_factor>1</super_sample_factor><metropolis>false</metropolis><bidirectional>false"
	       "</bidirectional>" +
	       extra_settings +
	       "</renderer_settings><tonemapping><linear><scale>1e7</scale></linear></tonemapping><camera><pos>0 -4 0</pos>"
	       "<forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.001</aperture_radius><focus_distance>3"
	       "</focus_distance><sensor_width>0.0036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>"
	       "<white_balance>E</white_balance></camera><background><spectrum><uniform><value>0.8</value></uniform>"
	       "</spectrum></background>" +
	       extra_elements +
	       "<material><name>m</name><diffuse><albedo><constant><uniform><value>0.5</value></uniform></constant>"
	       "</albedo></diffuse></material><sphere><center>0 0 0</center><radius>1</radius><material_name>m"
	       "</material_name></sphere></scene>";
}

// A small tmpfs mounted on the folder for the scope (needs the right to mount: root in CI). Read-only, it
// refuses root's writes too.
class SmallFileSystem
{
public:
	SmallFileSystem(const std::string& path_, const std::string& size, bool read_only = false)
	    : path(path_)
	{
		fs::create_directories(path);
		mounted = ::mount("tmpfs", path.c_str(), "tmpfs", read_only ? MS_RDONLY : 0, ("size=" + size).c_str()) == 0;
	}
	~SmallFileSystem()
	{
		if(mounted)
			::umount2(path.c_str(), MNT_DETACH);
	}
	SmallFileSystem(const SmallFileSystem&) = delete;
	SmallFileSystem& operator=(const SmallFileSystem&) = delete;

	std::string path;
	bool mounted = false;
};

class ConsoleOutputs : public ::testing::Test
{
protected:
	ProgramResult render(const std::vector<std::string>& args, const std::string& xdg)
	{
		return runProgram(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", xdg}}, dir.path);
	}
	std::string writeFile(const std::string& name, const std::string& text)
	{
		const std::string path = dir.path + "/" + name;
		fs::create_directories(fs::path(path).parent_path());
		std::ofstream(path) << text;
		return path;
	}
	static std::string readText(const std::string& path) { return readWholeFile(path); }
	// The regular files under the folder, without the reservations of names.
	static std::set<std::string> filesUnder(const std::string& folder)
	{
		std::set<std::string> files;
		if(fs::is_directory(folder))
			for(const auto& e : fs::recursive_directory_iterator(folder))
				if(e.is_regular_file() && e.path().filename().string()[0] != '.')
					files.insert(e.path().string());
		return files;
	}
	static double tviSamples(const std::string& path)
	{
		TavrinImage image;
		std::vector<Image> layers;
		std::vector<std::string> names;
		image.read(path, layers, names);
		return image.header.num_samples;
	}

	TempDir dir;
};

// A scene that reads files of every kind (an include, an OBJ model, a texture) with render images of its
// film beside it (24 x 20, the 16 x 12 picture and its margin of 4), a device node, a FIFO and a link to the
// scene, all in the test's folder.
class ConsoleInputs : public ConsoleOutputs
{
protected:
	ConsoleInputs()
	{
		const std::string d = dir.path;
		include = writeFile("parts/inc.xml", "<scenedata></scenedata>");
		model = writeFile("m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl tex\nf 1 2 3\n");
		texture = d + "/t.png";
		const std::vector<unsigned char> grey(4 * 4 * 3, 128);
		PNGDecoder::write(Bitmap(4, 4, 3, grey.data()), {}, texture);
		scene = writeFile("s.tvs",
		                  sceneText(16, 12, one_spp,
		                            "<include><pathname>parts/inc.xml</pathname></include><material><name>tex</name>"
		                            "<diffuse><texture><path>t.png</path><uv_set>default</uv_set></texture><albedo>"
		                            "<constant><uniform><value>0.5</value></uniform></constant></albedo></diffuse>"
		                            "</material><mesh><name>tri</name><normal_smoothing>false</normal_smoothing>"
		                            "<external><path>m.obj</path></external></mesh><model><pos>0 0 -50</pos><scale>0.1"
		                            "</scale><mesh_name>tri</mesh_name></model>"));
		Image layer(24, 20);
		for(size_t i = 0; i < layer.numPixels(); ++i)
			layer.getPixel(i) = Image::ColourType(1.0f, 1.0f, 1.0f);
		tvi = d + "/r.tvi";
		tvi2 = d + "/r2.tvi";
		TavrinImage::write({layer}, {""}, 192.0, 1, tvi, 1.0, 1);
		TavrinImage::write({layer}, {""}, 384.0, 1, tvi2, 2.0, 1);
		fifo = d + "/fifo";
		mkfifo(fifo.c_str(), 0600);
		// A device node of our own with the null device's numbers, where the system lets us make one.
		device = d + "/dev";
		if(mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
			device.clear();
		link = d + "/link.png";
		fs::create_symlink(scene, link);
		for(const std::string& f : inputs())
			contents[f] = readText(f);
	}

	std::vector<std::string> inputs() const { return {scene, include, model, texture, tvi, tvi2}; }

	// Every input as it was, the special files untouched, and no file added to the folder.
	void expectInputsUntouched(const std::set<std::string>& before) const
	{
		for(const std::string& f : inputs())
			EXPECT_EQ(readText(f), contents.at(f)) << f;
		EXPECT_TRUE(fs::is_fifo(fifo));
		if(!device.empty())
		{
			EXPECT_TRUE(fs::is_character_file(device));
		}
		EXPECT_TRUE(fs::is_symlink(link));
		EXPECT_EQ(fs::read_symlink(link), scene);
		EXPECT_EQ(entries(), before);
	}
	// The folder's entries but the program's streams and data folder.
	std::set<std::string> entries() const
	{
		std::set<std::string> names;
		for(const auto& e : fs::recursive_directory_iterator(dir.path))
		{
			const std::string n = e.path().string();
			if(n.find("/xdg") == std::string::npos && n.find("/stdout.txt") == std::string::npos &&
			   n.find("/stderr.txt") == std::string::npos)
				names.insert(n);
		}
		return names;
	}

	std::string scene, include, model, texture, tvi, tvi2, fifo, device, link;
	std::map<std::string, std::string> contents;
};

// Every command whose output names one of its inputs, by any name, or a device or FIFO, refuses it before
// anything is written: exit 1, a message naming output and input, every input byte for byte as it was.
TEST_F(ConsoleInputs, EveryCommandRefusesAnOutputOntoItsInputs)
{
	const std::string d = dir.path;
	const std::string reads = "the scene reads it ('";
	const auto pack = [&](const std::string& out) { return std::vector<std::string>{"--pack", scene, out}; };
	const auto tonemap = [&](const std::string& out) { return std::vector<std::string>{"--tonemap", scene, tvi, out}; };
	const auto resume = [&](const std::string& option, const std::string& out)
	{
		return std::vector<std::string>{
		    scene,
		    "-t",
		    "1",
		    "-r",
		    tvi,
		    option,
		    out,
		    "--settings",
		    "<save_untonemapped_exr>true</save_untonemapped_exr><save_tonemapped_exr>true</save_tonemapped_exr>"};
	};
	const auto diff = [&](const std::string& out) { return std::vector<std::string>{"--diff", tvi, tvi2, out, "1"}; };
	const std::string archive = "TavrinScenePackerExcep: Refusing to write the archive to '";
	const std::string png = "Refusing to write the PNG to '";
	struct Case
	{
		std::vector<std::string> args;
		std::string message;
	};
	std::vector<Case> cases = {
	    {pack(scene), archive + scene + "': it is the scene file."},
	    {pack(include), archive + include + "': " + reads + include + "')."},
	    {pack(model), archive + model + "': " + reads + model + "')."},
	    {pack(texture), archive + texture + "': " + reads + texture + "')."},
	    {pack(link), archive + link + "': it is the scene file."},
	    {pack(fifo), archive + fifo + "': it is not a regular file."},
	    {tonemap(tvi), "ERROR: " + png + tvi + "': it is the render image being tone-mapped."},
	    {tonemap(scene), "ERROR: " + png + scene + "': it is the scene file."},
	    {tonemap(model), "ERROR: " + png + model + "': " + reads + model + "')."},
	    {tonemap(texture), "ERROR: " + png + texture + "': " + reads + texture + "')."},
	    {tonemap(link), "ERROR: " + png + link + "': it is the scene file."},
	    {tonemap(fifo), "ERROR: " + png + fifo + "': it is not a regular file."},
	    {resume("-o", tvi), png + tvi + "': it is the render image being resumed."},
	    {resume("-uexro", tvi),
	     "Refusing to write the un-tone-mapped EXR to '" + tvi + "': it is the render image being resumed."},
	    {resume("-texro", tvi),
	     "Refusing to write the tone-mapped EXR to '" + tvi + "': it is the render image being resumed."},
	    {resume("-o", texture), png + texture + "': " + reads + texture + "')."},
	    {diff(tvi), png + tvi + "': it is a render image being compared."},
	    {diff(tvi2), png + tvi2 + "': it is a render image being compared."},
	    {diff(fifo), png + fifo + "': it is not a regular file."},
	};
	if(!device.empty())
		for(const auto& command : {pack(device), tonemap(device), diff(device)})
			cases.push_back({command, "Refusing to write the " +
			                              std::string(command[0] == "--pack" ? "archive" : "PNG") + " to '" + device +
			                              "': it is not a regular file."});
	const std::set<std::string> before = entries();
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.args[0] + " " + c.args[c.args[0] == "--pack" ? 2 : 3] + " " + c.message);
		// A FIFO would block an output opened on it for ever: bounded.
		const ProgramResult r = runProgramBounded(TAVRIN_CONSOLE_EXE, c.args, {{"XDG_DATA_HOME", d + "/xdg"}}, d);
		EXPECT_EQ(r.status, 1) << r.out << r.err;
		EXPECT_NE((r.out + r.err).find(c.message + "\n"), std::string::npos) << r.out << r.err;
		EXPECT_EQ(r.out.find("Starting render thread"), std::string::npos);
		expectInputsUntouched(before);
	}

	// The render image being resumed goes on as the render image (from 1 to 2 samples per pixel).
	const ProgramResult r = render({scene, "-t", "1", "-r", tvi, "-tvio", tvi, "-o", d + "/a.png", "--settings",
	                                "<save_tvi>true</save_tvi><halt_samples_per_pixel>2</halt_samples_per_pixel>"},
	                               d + "/xdg");
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_GE(tviSamples(tvi), 2 * 192.0);
}

// A stale temporary name that is a link to an input (or a FIFO) cannot redirect any writer: the render's
// pictures, the archive, the tone-mapped picture and the difference picture are written, and the inputs stay.
TEST_F(ConsoleInputs, StaleTemporaryLinksRedirectNoWriter)
{
	const std::string d = dir.path;
	const std::string png = d + "/a.png", out_tvi = d + "/a.tvi", exr = d + "/u.exr", packed = d + "/s.ptvs",
	                  toned = d + "/toned.png", diffed = d + "/diff.png";
	fs::create_symlink(scene, png + "_temp");
	fs::create_hard_link(texture, out_tvi + "_temp");
	fs::create_symlink(tvi, exr + "_temp");
	fs::create_hard_link(model, packed + "_temp");
	mkfifo((toned + "_temp").c_str(), 0600);
	fs::create_symlink(tvi2, diffed + "_temp");
	const std::vector<std::vector<std::string>> commands = {
	    {scene, "-t", "1", "-o", png, "-tvio", out_tvi, "-uexro", exr, "--settings",
	     "<save_tvi>true</save_tvi><save_untonemapped_exr>true</save_untonemapped_exr>"},
	    {"--pack", scene, packed},
	    {"--tonemap", scene, tvi, toned},
	    {"--diff", tvi, tvi2, diffed, "1"},
	};
	for(const auto& args : commands)
	{
		SCOPED_TRACE(args[0]);
		const ProgramResult r = runProgramBounded(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", d + "/xdg"}}, d);
		EXPECT_EQ(r.status, 0) << r.out << r.err;
	}
	for(const std::string& f : inputs())
		EXPECT_EQ(readText(f), contents.at(f)) << f;
	for(const std::string& p : {png, toned, diffed})
	{
		Bitmap picture;
		EXPECT_NO_THROW(PNGDecoder::decode(p, picture)) << p;
		EXPECT_EQ(picture.getWidth(), p == diffed ? 24u : 16u) << p;
	}
	EXPECT_GE(tviSamples(out_tvi), 16.0 * 12.0);
	EXPECT_EQ(readText(exr).substr(0, 4), "v/1\x01");
	EXPECT_EQ(readText(packed).substr(0, 2), "PK");
	for(const auto& e : fs::recursive_directory_iterator(d))
		EXPECT_EQ(e.path().string().find("_temp"), std::string::npos) << e.path();
}

// A render image whose sample count is no count is refused, naming the file and the field, by a resumed
// render (which would never halt on it) and by the offline tone mapping; nothing is written.
TEST_F(ConsoleInputs, RenderImagesWithImpossibleSampleCountsAreRefused)
{
	const std::string d = dir.path;
	Image layer(24, 20);
	layer.zero();
	for(const double n : {std::numeric_limits<double>::quiet_NaN(), -192.0, 0.0})
	{
		TavrinImage::write({layer}, {""}, n, 1, tvi, 1.0, 1);
		char text[32];
		std::snprintf(text, sizeof(text), "%g", n);
		const std::string field = "Invalid num_samples " + std::string(text) + " in the header of '" + tvi + "'";
		const std::vector<std::vector<std::string>> commands = {
		    {scene, "-t", "1", "-r", tvi, "-o", d + "/a.png", "--settings", "<halt_time>2</halt_time>"},
		    {"--tonemap", scene, tvi, d + "/a.png"},
		};
		for(const auto& args : commands)
		{
			SCOPED_TRACE(args[0] + " " + text);
			const ProgramResult r = runProgramBounded(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", d + "/xdg"}}, d);
			EXPECT_EQ(r.status, 1) << r.out << r.err;
			EXPECT_NE((r.out + r.err).find(field), std::string::npos) << r.out << r.err;
			EXPECT_FALSE(fs::exists(d + "/a.png"));
			EXPECT_TRUE(filesUnder(d + "/xdg/Tavrin Renderer/renders").empty());
		}
	}
}

TEST_F(ConsoleOutputs, OutputsThatCannotBeWrittenAreRefusedBeforeTheRender)
{
	const std::string include = writeFile("parts/inc.xml", "<scenedata></scenedata>");
	const std::string scene = writeFile("s.tvs", sceneText(16, 12, one_spp + "<save_tvi>true</save_tvi>",
	                                                       "<include><pathname>parts/inc.xml</pathname></include>"));
	const std::string scene_text = readText(scene);
	fs::create_directories(dir.path + "/folder");
	const std::string d = dir.path;
	const SmallFileSystem read_only(d + "/ro", "4k", true);
	struct Case
	{
		std::vector<std::string> outputs;
		std::string error;
	};
	std::vector<Case> cases = {
	    {{"-o", d + "/missing/a.png"},
	     "Cannot write the PNG to '" + d + "/missing/a.png': the folder '" + d + "/missing' does not exist."},
	    {{"-o", d + "/s.tvs/a.png"},
	     "Cannot write the PNG to '" + d + "/s.tvs/a.png': '" + d + "/s.tvs' is not a folder."},
	    {{"-o", d + "/folder"}, "Refusing to write the PNG to '" + d + "/folder': it is a folder."},
	    {{"-o", d + "/a.png", "-tvio", d + "/folder"},
	     "Refusing to write the TVI to '" + d + "/folder': it is a folder."},
	    {{"-o", scene}, "Refusing to write the PNG to '" + scene + "': it is the scene file."},
	    {{"-o", d + "/a.png", "-tvio", scene}, "Refusing to write the TVI to '" + scene + "': it is the scene file."},
	    {{"-o", include},
	     "Refusing to write the PNG to '" + include + "': the scene reads it ('" + d + "/parts/inc.xml')."},
	    {{"-o", "/dev/full"}, "Refusing to write the PNG to '/dev/full': it is not a regular file."},
	    {{"-o", d + "/a.tvi", "-tvio", d + "/./a.tvi"},
	     "Refusing to write the TVI to '" + d + "/./a.tvi': the PNG is written there too."},
	};
	if(read_only.mounted)
		cases.push_back({{"-o", d + "/a.png", "-tvio", d + "/ro/a.tvi"},
		                 "Cannot write the TVI to '" + d + "/ro/a.tvi': Failed to create file '" + d +
		                     "/ro/a.tvi_temp': Read-only file system"});
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.error);
		const std::string xdg = d + "/xdg";
		std::vector<std::string> args = {scene, "-t", "1"};
		args.insert(args.end(), c.outputs.begin(), c.outputs.end());
		const ProgramResult r = render(args, xdg);
		EXPECT_EQ(r.status, 1) << r.out;
		EXPECT_EQ(r.err, c.error + "\n");
		EXPECT_EQ(r.out.find("Building world"), std::string::npos);
		EXPECT_EQ(r.out.find("Starting render thread"), std::string::npos);
		EXPECT_EQ(readText(scene), scene_text);
		EXPECT_EQ(readText(include), "<scenedata></scenedata>");
		EXPECT_TRUE(filesUnder(xdg + "/Tavrin Renderer/renders").empty());
		EXPECT_FALSE(fs::exists(d + "/a.png"));
		EXPECT_TRUE(fs::is_directory(d + "/folder") && fs::is_empty(d + "/folder"));
	}
}

// The output folder is full at the end of the render: the pictures go to the renders folder instead, and
// only when that is full too are they lost, with exit status 1.
TEST_F(ConsoleOutputs, AFinalSaveThatFailsWritesToTheRendersFolderOrExitsOne)
{
	const SmallFileSystem full(dir.path + "/full", "4k");
	const SmallFileSystem all_full(dir.path + "/all_full", "4k");
	if(!full.mounted || !all_full.mounted)
		GTEST_SKIP() << "mounting a tmpfs is not allowed here";
	// None of the pictures of 128 x 128 noisy pixels fits in 4 kB.
	const std::string scene = writeFile(
	    "big.tvs",
	    sceneText(128, 128, one_spp + "<save_tvi>true</save_tvi><save_untonemapped_exr>true</save_untonemapped_exr>"));
	const std::string png = full.path + "/a.png", tvi = full.path + "/a.tvi", exr = full.path + "/u.exr";
	const struct
	{
		std::string kind, path, suffix;
	} pictures[] = {{"PNG", png, ".png"}, {"TVI", tvi, ".tvi"}, {"un-tone-mapped EXR", exr, "_untonemapped.exr"}};
	for(const std::string& xdg : {dir.path + "/xdg", all_full.path + "/xdg"})
	{
		SCOPED_TRACE(xdg);
		const bool renders_full = xdg.find("all_full") != std::string::npos;
		const ProgramResult r = render({scene, "-o", png, "-tvio", tvi, "-uexro", exr, "-t", "2"}, xdg);
		EXPECT_EQ(r.status, renders_full ? 1 : 0) << r.out << r.err;
		const std::set<std::string> fallback = filesUnder(xdg + "/Tavrin Renderer/renders");
		double film_samples = -1;
		for(const auto& p : pictures)
		{
			SCOPED_TRACE(p.kind);
			EXPECT_NE(r.out.find("ERROR: Failed to save " + p.kind + " to '" + p.path + "': "), std::string::npos)
			    << r.out;
			EXPECT_FALSE(fs::exists(p.path));
			const auto saved =
			    std::find_if(fallback.begin(), fallback.end(),
			                 [&](const std::string& f) {
				                 return f.size() > p.suffix.size() && f.substr(f.size() - p.suffix.size()) == p.suffix;
			                 });
			if(renders_full)
			{
				EXPECT_NE(r.out.find("ERROR: The " + p.kind + " of this render could not be written.\n"),
				          std::string::npos)
				    << r.out;
				EXPECT_EQ(saved, fallback.end());
				continue;
			}
			ASSERT_NE(saved, fallback.end()) << r.out;
			EXPECT_NE(r.out.find("Saved the " + p.kind + " to '" + *saved + "' instead.\n"), std::string::npos)
			    << r.out;
			// The pictures in the renders folder are of the final film.
			if(p.kind == "PNG")
			{
				film_samples = std::stod(PNGDecoder::getMetaData(*saved).at("num_samples"));
			}
			else if(p.kind == "TVI")
			{
				EXPECT_EQ(tviSamples(*saved), film_samples);
			}
		}
		EXPECT_EQ(fallback.size(), renders_full ? 0u : 3u);
		if(!renders_full)
		{
			EXPECT_GE(film_samples, 128.0 * 128.0);
		}
	}
}

// The render image saved every period: each save that fails is an error line, not only the first.
TEST_F(ConsoleOutputs, EveryPeriodicSaveThatLeavesTheRenderImageBehindIsAnError)
{
	const SmallFileSystem full(dir.path + "/full", "64k");
	if(!full.mounted)
		GTEST_SKIP() << "mounting a tmpfs is not allowed here";
	const std::string scene =
	    writeFile("big.tvs", sceneText(128, 128, "<save_tvi>true</save_tvi><halt_time>3</halt_time>"));
	const std::string tvi = full.path + "/a.tvi";
	const ProgramResult r = render(
	    {scene, "-o", dir.path + "/a.png", "-tvio", tvi, "-t", "1", "-image_save_period", "0.5"}, dir.path + "/xdg");
	EXPECT_EQ(r.status, 0) << r.out << r.err;
	size_t errors = 0;
	for(size_t at = r.out.find("ERROR: Failed to save TVI to '" + tvi + "': "); at != std::string::npos;
	    at = r.out.find("ERROR: Failed to save TVI to '" + tvi + "': ", at + 1))
		++errors;
	// At least one periodic save and the final one.
	EXPECT_GE(errors, 2u) << r.out;
	EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
}

// Renders started together on a fresh data folder all create it, run, and save under different names.
TEST_F(ConsoleOutputs, RendersStartedTogetherOnAFreshDataFolderAllRunUnderTheirOwnNames)
{
	const std::string scene = writeFile("s.tvs", sceneText(16, 12, one_spp + "<save_tvi>true</save_tvi>"));
	const std::string xdg = dir.path + "/fresh/data";
	const int n = 6;
	std::vector<pid_t> pids;
	for(int i = 0; i < n; ++i)
	{
		const std::string out = dir.path + "/out" + std::to_string(i) + ".txt";
		pids.push_back(startProgram(TAVRIN_CONSOLE_EXE, {scene, "-t", "1"}, {{"XDG_DATA_HOME", xdg}}, out,
		                            dir.path + "/err" + std::to_string(i) + ".txt"));
	}
	for(int i = 0; i < n; ++i)
	{
		const ProgramResult r = finishProgram(pids[(size_t)i], dir.path + "/out" + std::to_string(i) + ".txt",
		                                      dir.path + "/err" + std::to_string(i) + ".txt");
		EXPECT_EQ(r.status, 0) << r.out << r.err;
		EXPECT_EQ(r.out.find("Failed to create directory"), std::string::npos) << r.out;
	}
	// Each render's PNG and render image, and no reservation left.
	const std::string renders = xdg + "/Tavrin Renderer/renders";
	EXPECT_EQ(filesUnder(renders).size(), 2u * n);
	size_t entries = 0;
	for(const auto& e : fs::directory_iterator(renders))
		entries += e.is_regular_file() ? 1 : 0;
	EXPECT_EQ(entries, 2u * n);
}

} // namespace
