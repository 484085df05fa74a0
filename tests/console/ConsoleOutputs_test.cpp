// Where the console program writes its pictures: outputs it refuses before rendering, a final save that
// falls back to the renders folder, the exit status when a picture is lost, and default names.
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/mount.h>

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
		EXPECT_EQ(r.err, c.error);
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
