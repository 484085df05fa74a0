// "--tonemap scene.tvs render.tvi out.png": a render image developed again without rendering.
#include "graphics/Bitmap.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace
{

// An 8 x 6 picture with a super-sample factor of 1: a film of 16 x 14 with the margin of 4. The broken
// mesh light does not matter: lights are not loaded.
const char* const scene_text =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><scene><renderer_settings><width>8</width><height>6</height>"
    "<super_sample_factor>1</super_sample_factor></renderer_settings>"
    "<tonemapping><linear><scale>1</scale></linear></tonemapping>"
    "<camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.001</aperture_radius>"
    "<focus_distance>3</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>"
    "<white_balance>E</white_balance></camera><meshlight><no_such_child/></meshlight></scene>";

// Gives each test its own scratch folder holding a scene file and a render image that fits it,
// since gtest builds a new fixture for each test. A test may therefore add files beside them
// without disturbing another.
class ConsoleTonemap : public ::testing::Test
{
protected:
	ConsoleTonemap()
	    : scene(scratch.path + "/scene.tvs")
	    , tvi(scratch.path + "/render.tvi")
	{
		// The unnamed stream is destroyed at the end of this statement, which flushes and closes
		// the file before the program is started to read it.
		std::ofstream(scene) << scene_text;
		writeTvi(tvi, 16, 14);
	}

	static void writeTvi(const std::string& path, unsigned int w, unsigned int h)
	{
		Image layer(w, h);
		// Every pixel gets the same bright value, so whichever part of the film ends up in the
		// picture cannot be black.
		for(size_t i = 0; i < layer.numPixels(); ++i)
			layer.getPixel(i) = Image::ColourType(300.0f, 300.0f, 300.0f);
		TavrinImage::write({layer}, {"default"}, 1234.0, 1, path, 12.5, 7);
	}

	ProgramResult run(const std::vector<std::string>& args)
	{
		// XDG_DATA_HOME points into the scratch folder to keep the program away from the user's
		// real data directory.
		return runProgram(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", scratch.path + "/data"}}, scratch.path);
	}

	// Must stay declared before the two paths: members are initialised in declaration order, and
	// both are built from scratch.path.
	TempDir scratch;
	std::string scene, tvi;
};

TEST_F(ConsoleTonemap, WritesThePictureWithTheRenderImagesSampleCountAndTime)
{
	const std::string png = scratch.path + "/out.png";
	const ProgramResult r = run({"--tonemap", scene, tvi, png});
	ASSERT_EQ(r.status, 0) << r.out << r.err;
	EXPECT_NE(r.out.find("tavrin_image.header.num_samples: 1234.00000\n"), std::string::npos) << r.out;
	EXPECT_FALSE(std::filesystem::exists(png + "_temp"));

	Bitmap picture;
	PNGDecoder::decode(png, picture);
	EXPECT_EQ(picture.getWidth(), 8u);
	EXPECT_EQ(picture.getHeight(), 6u);
	// Samples the middle of the 8 x 6 picture, to show that light from the film reached it and not
	// just a black frame.
	EXPECT_GT(picture.getPixel(4, 3)[1], 0);
	const std::map<std::string, std::string> meta = PNGDecoder::getMetaData(png);
	EXPECT_EQ(meta.at("num_samples"), "1234.00000");
	EXPECT_EQ(meta.at("render time elapsed"), "12.50000");
	// Derived from the two values stored in the render image: 1234 samples / 12.5 s = 98.72.
	EXPECT_EQ(meta.at("samples_per_sec"), "98.72000");
	EXPECT_EQ(meta.at("scene_file_path"), scene);
}

TEST_F(ConsoleTonemap, FailuresAreAnErrorAndExitOneWithoutAPicture)
{
	const std::string wrong_size = scratch.path + "/wrong.tvi";
	// A readable render image whose only fault is its size: 10 x 10 against the 16 x 14 that the
	// scene's settings give.
	writeTvi(wrong_size, 10, 10);
	std::filesystem::create_directories(scratch.path + "/a_folder");
	const struct
	{
		std::string tvi, png, error;
	} cases[] = {
	    {tvi, scratch.path + "/missing_folder/out.png",
	     "ERROR: Cannot write the PNG to '" + scratch.path + "/missing_folder/out.png': the folder '" + scratch.path +
	         "/missing_folder' does not exist.\n"},
	    {tvi, scratch.path + "/a_folder",
	     "ERROR: Refusing to write the PNG to '" + scratch.path + "/a_folder': it is a folder.\n"},
	    {scratch.path + "/none.tvi", scratch.path + "/out.png",
	     "ERROR: Error while trying to read tavrin image (TVI) from '" + scratch.path + "/none.tvi': "},
	    {wrong_size, scratch.path + "/out.png",
	     "ERROR: The tavrin image (TVI) '" + wrong_size +
	         "' holds a film of 10 x 10 pixels, but the scene's settings give 16 x 14."},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.png);
		const ProgramResult r = run({"--tonemap", scene, c.tvi, c.png});
		EXPECT_EQ(r.status, 1) << r.out;
		// The message is searched for in standard output, not standard error. The entry for the
		// missing render image stops after the colon, so the reason that follows is left open.
		EXPECT_NE(r.out.find(c.error), std::string::npos) << r.out;
		EXPECT_FALSE(std::filesystem::exists(scratch.path + "/out.png"));
		// Asks for a regular file rather than mere existence, because in the a_folder case the
		// target does exist, as a directory.
		EXPECT_FALSE(std::filesystem::is_regular_file(c.png));
	}
}

} // namespace
