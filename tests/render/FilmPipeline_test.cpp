// The film pipeline on synthetic films: known XYZ sums to expected picture bytes, and saving.
#include "graphics/Bitmap.h"
#include "graphics/BoxFilterFunction.h"
#include "graphics/LinearToneMapper.h"
#include "graphics/MasterBuffer.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TavrinImage.h"
#include "render/BufferedPrintOutput.h"
#include "render/ErrorMessage.h"
#include "render/HaltRequested.h"
#include "render/LogMessage.h"
#include "render/RenderControlMessage.h"
#include "render/TavrinDriver.h"
#include "spectral/ColourSpaceConverter.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/TempDir.h"
#include "utils/PlatformUtils.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <map>

namespace
{

// XYZ of the D65 white with luminance Y: linear sRGB (Y, Y, Y) under a D65 white point.
Image::ColourType d65(float y)
{
	// X, Y and Z share the factor y, so the colour stays white and just its brightness changes;
	// the sums the tests store are multiples of this.
	return Image::ColourType(0.95047f * y, 1.0f * y, 1.08883f * y);
}

// The byte a linear value becomes through the linear tone mapper of scale 1.
int byteOf(float linear)
{
	// Negative input is raised to 0 before the power, since a fractional power of a negative
	// number is NaN, and the result is capped at 1 before scaling. The cast truncates: 0.5 gives
	// 0.7297 * 255 = 186.08, so 186.
	return (int)(255.0f * std::min(1.0f, std::pow(std::max(0.0f, linear), 1.0f / 2.2f)));
}

// Settings for a w x h picture with super-sample factor ssf, a tone mapper of scale 1 and no layer
// controls or downsize filter set here; the super-sampled test below sets its own filter.
RendererSettings filmSettings(int w, int h, int ssf)
{
	RendererSettings s;
	s.width = w;
	s.height = h;
	s.super_sample_factor = ssf;
	// The margin is counted in buffer pixels, so it grows with ssf to stay 4 output pixels wide on
	// each side.
	s.margin = 4 * ssf;
	s.tone_mapper = Reference<ToneMapper>(new LinearToneMapper(1.0f));
	// These chromaticities are those of the white in d65(): 0.3127 / 0.3290 = 0.9505, its X over
	// Y. With another white point the three channels would no longer come out equal.
	s.colour_space_converter = Reference<ColourSpaceConverter>(new ColourSpaceConverter(0.3127, 0.3290));
	return s;
}

// Layers of buffer size for the settings, zeroed.
std::vector<Image> makeLayers(const RendererSettings& s, unsigned int n)
{
	std::vector<Image> layers(n);
	for(Image& l : layers)
	{
		// The margin is added on both sides and is not scaled again. For 4 x 3 at factor 2 the
		// margin is 8, so a layer is 4 * 2 + 16 = 24 by 3 * 2 + 16 = 22 pixels.
		l.resize(s.super_sample_factor * s.width + 2 * s.margin, s.super_sample_factor * s.height + 2 * s.margin);
		l.zero();
	}
	return layers;
}

struct Tonemapped
{
	Image out;
	std::vector<std::string> messages;
};

// Runs one tone mapping with fresh working images, so nothing carries over from an earlier call.
// The output starts empty and takes its size from doTonemap.
Tonemapped tonemap(const std::vector<Image>& layers, double n, const RendererSettings& s)
{
	Tonemapped r;
	std::vector<Vec3<float>> gains;
	Image summed, scratch;
	TavrinDriver::doTonemap(layers, n, r.messages, s, gains, summed, scratch, nullptr, nullptr, 1.0, r.out);
	return r;
}

// Output pixel (x, y) of a super-sample factor 1 film lies at buffer pixel (x + m, y + m).
void setOutputPixel(std::vector<Image>& layers, const RendererSettings& s, unsigned int layer, unsigned int x,
                    unsigned int y, const Image::ColourType& c)
{
	// The film's margin surrounds the picture, so output (0, 0) with margin 4 is buffer pixel (4,
	// 4). The mapping holds for factor 1 alone.
	layers[layer].setPixel(x + s.margin, y + s.margin, c);
}

TEST(DoTonemap, KnownXYZBecomesExpectedPictureBytes)
{
	// A 3 x 1 picture with margin 4 has a buffer of 11 x 9 = 99 pixels. With n = 396 the scale is
	// 99 / 396 = 1/4, which the factor 4 in the stored sums cancels.
	const RendererSettings s = filmSettings(3, 1, 1);
	std::vector<Image> layers = makeLayers(s, 1);
	const unsigned int buffer_pixels = layers[0].getWidth() * layers[0].getHeight();
	// n samples over the buffer: a pixel holding sum S shows S * (buffer pixels / n).
	const double n = 4.0 * buffer_pixels;
	setOutputPixel(layers, s, 0, 0, 0, d65(4 * 0.5f));
	setOutputPixel(layers, s, 0, 1, 0, d65(4 * 0.25f));
	setOutputPixel(layers, s, 0, 2, 0, d65(4 * 3.0f)); // above white: clamped

	const Tonemapped r = tonemap(layers, n, s);
	ASSERT_EQ(r.out.getWidth(), 3u);
	ASSERT_EQ(r.out.getHeight(), 1u);
	EXPECT_TRUE(r.messages.empty());

	Bitmap bitmap;
	r.out.copyToBitmap(bitmap);
	TempDir dir;
	const std::string png = dir.path + "/p.png";
	BufferedPrintOutput quiet;
	// The bytes are checked after a round trip through a real PNG file, so the conversion to a
	// bitmap, the encoder and the decoder are covered too.
	TavrinDriver::savePNG(bitmap, png, quiet, n, 2.0, "scene.tvs", s);
	Bitmap read;
	PNGDecoder::decode(png, read);
	ASSERT_EQ(read.getWidth(), 3u);
	const int expected[3] = {byteOf(0.5f), byteOf(0.25f), 255};
	// A difference of 1 is allowed because byteOf truncates and float error can tip a value across
	// a byte boundary.
	for(int x = 0; x < 3; ++x)
		for(int c = 0; c < 3; ++c)
			EXPECT_NEAR(read.getPixel(x, 0)[c], expected[x], 1) << "pixel " << x << " channel " << c;
}

TEST(DoTonemap, LayerGainsApplyPerLayerAndExtraLayersGetThePlainScale)
{
	RendererSettings s = filmSettings(1, 1, 1);
	s.layers.resize(1);
	s.layers[0].gain = Vec3<double>(0.5, 0.5, 0.5);
	std::vector<Image> layers = makeLayers(s, 2); // the second layer has no control
	// As many samples as buffer pixels makes the plain scale 1, so stored sums show as they are,
	// apart from the layer gain.
	const double n = layers[0].getWidth() * layers[0].getHeight();
	setOutputPixel(layers, s, 0, 0, 0, d65(0.2f));
	setOutputPixel(layers, s, 1, 0, 0, d65(0.15f));
	const Tonemapped r = tonemap(layers, n, s);
	// 0.5 * 0.2 + 0.15 = 0.25.
	EXPECT_NEAR(r.out.getPixel(0u, 0u).g, std::pow(0.25f, 1.0f / 2.2f), 1e-3);
}

TEST(DoTonemap, NoSamplesLeavesThePictureAlone)
{
	const RendererSettings s = filmSettings(2, 2, 1);
	const std::vector<Image> layers = makeLayers(s, 1);
	Image out(2, 2);
	// A marker value that a tone mapping of the zeroed film would overwrite.
	out.getPixel(0).r = 0.75f;
	// The old message must be gone afterwards: the call empties the list even when it leaves the
	// picture untouched.
	std::vector<std::string> messages{"stale"};
	std::vector<Vec3<float>> gains;
	Image summed, scratch;
	TavrinDriver::doTonemap(layers, 0.0, messages, s, gains, summed, scratch, nullptr, nullptr, 1.0, out);
	EXPECT_EQ(out.getPixel(0).r, 0.75f);
	EXPECT_TRUE(messages.empty());
}

TEST(DoTonemap, SuperSampledUniformFilmStaysUniform)
{
	RendererSettings s = filmSettings(4, 3, 2);
	s.downsize_filter = Reference<FilterFunction>(new BoxFilterFunction());
	std::vector<Image> layers = makeLayers(s, 1);
	const double n = layers[0].getWidth() * layers[0].getHeight();
	// The margin is filled as well, so a filter reaching past the picture's edge still reads the
	// same value. A gap there would darken the border pixels.
	for(size_t i = 0; i < layers[0].numPixels(); ++i)
		layers[0].getPixel(i) = d65(0.25f);
	const Tonemapped r = tonemap(layers, n, s);
	ASSERT_EQ(r.out.getWidth(), 4u);
	ASSERT_EQ(r.out.getHeight(), 3u);
	for(size_t i = 0; i < r.out.numPixels(); ++i)
		EXPECT_NEAR(r.out.getPixel(i).g, std::pow(0.25f, 1.0f / 2.2f), 1e-3) << i;
}

TEST(DoTonemap, ForegroundAlphaAndRenderRegion)
{
	RendererSettings s = filmSettings(4, 1, 1);
	s.render_foreground_alpha = true;
	std::vector<Image> layers = makeLayers(s, 1);
	const double n = layers[0].getWidth() * layers[0].getHeight();
	// In this mode the red channel holds the foreground's sum and the green the background's, and
	// alpha is the foreground's share: 3 / (3 + 1) = 0.75 for the mixed pixel.
	setOutputPixel(layers, s, 0, 0, 0, Image::ColourType(1, 0, 0)); // foreground only
	setOutputPixel(layers, s, 0, 1, 0, Image::ColourType(0, 1, 0)); // background only
	setOutputPixel(layers, s, 0, 2, 0, Image::ColourType(3, 1, 0)); // mixed
	setOutputPixel(layers, s, 0, 3, 0, Image::ColourType(1, 0, 0)); // outside the region below
	const Tonemapped alpha = tonemap(layers, n, s);
	EXPECT_FLOAT_EQ(alpha.out.getPixel(0u, 0u).r, 1.0f);
	EXPECT_FLOAT_EQ(alpha.out.getPixel(1u, 0u).r, 0.0f);
	EXPECT_FLOAT_EQ(alpha.out.getPixel(2u, 0u).g, 0.75f);

	// The region ends before x = 3, so the last pixel falls outside. The picture keeps its full
	// width and that pixel becomes 0, though it holds foreground.
	s.enableRenderRegion(0, 0, 3, 1);
	const Tonemapped region = tonemap(layers, n, s);
	EXPECT_FLOAT_EQ(region.out.getPixel(0u, 0u).r, 1.0f);
	EXPECT_FLOAT_EQ(region.out.getPixel(3u, 0u).r, 0.0f);
}

// A driver without a scene whose film the test fills directly.
class DriverFilmTest : public ::testing::Test
{
protected:
	DriverFilmTest() { newDriver(); }

	void newDriver()
	{
		// The old driver is destroyed before the next is built. Assigning alone would build the
		// new one first, and both would work in the same folder for a moment.
		driver.reset();
		std::filesystem::create_directories(dir.path + "/appdata");
		driver = std::make_unique<TavrinDriver>(TAVRIN_SOURCE_DIR "/Resources/", dir.path + "/appdata", "s.tvs", true,
		                                        &sink);
		RendererSettings& s = driver->getSettings();
		// This replaces the driver's settings as a whole, through the reference. It must come
		// before allocateFilm, which sizes the film from them.
		s = filmSettings(8, 6, 1);
		driver->allocateFilm(1);
	}

	// Fills every film pixel with the D65 white of luminance y * n / buffer pixels: the picture shows y.
	void fillFilm(float y, double n)
	{
		MasterBuffer& film = *driver->getMasterBuffer();
		// The 8 x 6 film with margin 4 has 16 x 14 = 224 buffer pixels. For n = 480 a pixel gets y
		// * 480 / 224, which tone mapping scales back to y.
		const double per_pixel = n / film.getLayers()[0].numPixels();
		for(size_t i = 0; i < film.getLayers()[0].numPixels(); ++i)
			film.getLayers()[0].getPixel(i) = d65((float)(y * per_pixel));
		film.setNumSamples(n);
	}

	bool fileExists(const std::string& p) const { return std::filesystem::exists(p); }
	// The pictures in the folder (not the hidden reservation of the default name).
	std::vector<std::string> filesIn(const std::string& folder) const
	{
		std::vector<std::string> names;
		for(const auto& e : std::filesystem::directory_iterator(folder))
			if(e.path().filename().string()[0] != '.')
				names.push_back(e.path().filename().string());
		// A directory iterator gives names in no fixed order.
		std::sort(names.begin(), names.end());
		return names;
	}

	// Members are destroyed in reverse order, so the driver goes first. Its destructor can still
	// save a picture and send messages, and needs the folder and the sink alive.
	TempDir dir;
	RecordingSink sink;
	std::unique_ptr<TavrinDriver> driver;
};

TEST_F(DriverFilmTest, SaveImagesWritesEveryPictureAndLeavesNoTemporaryFile)
{
	RendererSettings& s = driver->getSettings();
	// Three optional pictures are switched on; with the PNG, which needs no switch here, that
	// makes the four files expected below.
	s.save_tvi = s.save_untonemapped_exr = s.save_tonemapped_exr = true;
	// 480 samples over 48 output pixels are the 10 samples per pixel found in the metadata.
	fillFilm(0.5f, 8 * 6 * 10);
	driver->saveImages();

	const std::string renders = dir.path + "/appdata/renders";
	const std::vector<std::string> files = filesIn(renders);
	ASSERT_EQ(files.size(), 4u);
	for(const std::string& f : files)
		EXPECT_EQ(f.find("_temp"), std::string::npos) << f;

	// Written in the order render image, un-tone-mapped EXR, tone-mapped EXR, PNG.
	const std::string log = sink.text<LogMessage>();
	const size_t tvi = log.find("Saving Tavrin image (.tvi) to '" + driver->getTVIPath() + "'\n\tdone.\n");
	const size_t uexr = log.find("Saving un-tone-mapped EXR to '" + driver->getUntonemappedEXRPath() + "'\n\tDone.\n");
	const size_t texr = log.find("Saving tone-mapped EXR to '" + driver->getTonemappedEXRPath() + "'\n\tDone.\n");
	const size_t png = log.find("Saving tone-mapped PNG to '" + driver->getPNGPath() + "'\n\tDone.\n");
	// Checking the last position is enough. npos is the largest size_t, so a missing earlier text
	// would fail one of the comparisons that follow.
	ASSERT_NE(png, std::string::npos) << log;
	EXPECT_LT(tvi, uexr);
	EXPECT_LT(uexr, texr);
	EXPECT_LT(texr, png);

	const std::map<std::string, std::string> meta = PNGDecoder::getMetaData(driver->getPNGPath());
	EXPECT_EQ(meta.size(), 16u);
	EXPECT_EQ(meta.at("num_samples"), "480.00000");
	EXPECT_EQ(meta.at("samples_per_pixel"), "10.00000");
	EXPECT_EQ(meta.at("scene_file_path"), "s.tvs");
	EXPECT_EQ(meta.at("width"), "8");
	EXPECT_EQ(meta.count("height"), 0u);

	Bitmap picture;
	PNGDecoder::decode(driver->getPNGPath(), picture);
	EXPECT_NEAR(picture.getPixel(3, 3)[1], byteOf(0.5f), 1);

	TavrinImage read;
	std::vector<Image> layers;
	std::vector<std::string> names;
	read.read(driver->getTVIPath(), layers, names);
	EXPECT_EQ(read.header.num_samples, 480.0);
	ASSERT_EQ(layers.size(), 1u);
	// The render image keeps the raw sums, neither scaled nor tone mapped, so the value must match
	// the film exactly.
	EXPECT_EQ(layers[0].getPixel(5u, 5u).g, driver->getMasterBuffer()->getLayers()[0].getPixel(5u, 5u).g);
}

TEST_F(DriverFilmTest, NothingIsWrittenBeforeTheFirstSample)
{
	driver->getSettings().save_tvi = true;
	driver->saveImages();
	EXPECT_TRUE(filesIn(dir.path + "/appdata/renders").empty());
	EXPECT_TRUE(sink.messages.empty());
}

TEST_F(DriverFilmTest, AFailedWriteKeepsThePreviousPictureAndTheOthersGoOn)
{
	fillFilm(0.25f, 100);
	driver->saveImages();
	const std::string png = driver->getPNGPath();
	std::ifstream first(png, std::ios::binary);
	const std::string before((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
	ASSERT_FALSE(before.empty());

	// The temporary name is taken by a folder: the PNG write fails; an unwritable EXR path fails too.
	std::filesystem::create_directory(png + "_temp");
	driver->getSettings().save_untonemapped_exr = true;
	sink.messages.clear();
	// A different brightness, so that a PNG replaced in spite of the failure would differ in its
	// bytes.
	fillFilm(0.75f, 200);
	driver->saveImages();

	std::ifstream second(png, std::ios::binary);
	const std::string after((std::istreambuf_iterator<char>(second)), std::istreambuf_iterator<char>());
	EXPECT_EQ(after, before);
	const std::string log = sink.text<LogMessage>();
	EXPECT_NE(log.find("WARNING: Failed to save PNG to '" + png + "': ImFormatExcep: "), std::string::npos) << log;

	std::filesystem::remove(png + "_temp");
	// With the whole folder gone, both writes fail in one call. The messages are cleared next, so
	// that the earlier PNG warning cannot satisfy the check below.
	std::filesystem::remove_all(dir.path + "/appdata/renders");
	sink.messages.clear();
	driver->saveImages();
	const std::string exr = driver->getUntonemappedEXRPath();
	EXPECT_NE(sink.text<LogMessage>().find("WARNING: Failed to save un-tone-mapped EXR to '" + exr + "': "),
	          std::string::npos);
	EXPECT_NE(sink.text<LogMessage>().find("WARNING: Failed to save PNG to '" + png + "': "), std::string::npos);
	// Each failure is a line of its own.
	for(const LogMessage* m : sink.all<LogMessage>())
		EXPECT_EQ(m->text.back(), '\n') << m->text;
}

TEST_F(DriverFilmTest, ProgressLinesBeforeTheFirstSampleGiveNoRate)
{
	driver->printSamplesPerSec();
	const std::string log = sink.text<LogMessage>();
	EXPECT_EQ(log, "Done 0k samples (0.00000 samples per pixel) \n");
}

TEST_F(DriverFilmTest, HaltsWhenTheFilmHoldsTheSamplesPerPixelAndSavesOnceMore)
{
	driver->getSettings().halt_samples_per_pixel = 10;
	// A period this long keeps the periodic save from running, so the PNG found at the end comes
	// from the driver's destructor.
	driver->getSettings().image_save_period = 1e9;
	// 479 samples, one short of 10 for each of the 48 output pixels. The margin does not count
	// towards samples per pixel.
	fillFilm(0.5f, 10.0 * 8 * 6 - 1);
	EXPECT_FALSE(driver->mainThink());
	// The render threads stop at the film's limit, which is that of the halt.
	EXPECT_EQ(driver->getMasterBuffer()->samplesBeforeLimit(), 1.0);
	fillFilm(0.5f, 10.0 * 8 * 6);
	EXPECT_TRUE(driver->mainThink());
	EXPECT_EQ(sink.all<HaltRequested>().size(), 1u);
	EXPECT_NE(sink.text<LogMessage>().find("Halt samples per pixel reached, quitting...\n"), std::string::npos);

	// The path is copied because the driver is gone when it is used again.
	const std::string png = driver->getPNGPath();
	EXPECT_FALSE(fileExists(png));
	driver.reset();
	EXPECT_TRUE(fileExists(png));
}

TEST_F(DriverFilmTest, HaltsOnTimeButNotWhilePaused)
{
	driver->getSettings().halt_time = 0.2;
	driver->getSettings().image_save_period = 1e9;
	fillFilm(0.5f, 10);
	driver->respondToRenderControlMessage(RenderControlMessage(0));
	// Twice the halt time passes while paused; if that time counted, mainThink would return true
	// here.
	PlatformUtils::Sleep(400);
	EXPECT_FALSE(driver->mainThink());

	driver->respondToRenderControlMessage(RenderControlMessage(3));
	bool halted = false;
	for(int i = 0; i < 15000 && !halted; ++i) // at least 5 minutes: only a hang reaches the end
	{
		halted = driver->mainThink();
		if(!halted)
			PlatformUtils::Sleep(20);
	}
	EXPECT_TRUE(halted);
	EXPECT_NE(sink.text<LogMessage>().find("Halt time reached, quitting...\n"), std::string::npos);
}

// A render that ends with a film whose sample count is no count has no picture to save: an error, and false
// (the exit status 1 of a console render).
TEST_F(DriverFilmTest, AFinalFilmWithoutAValidSampleCountIsAnError)
{
	// NaN compares false with everything, so a plain test for n below or equal to 0 would let it
	// through; the negative count covers the other kind.
	for(const double n : {std::numeric_limits<double>::quiet_NaN(), -4.0})
	{
		SCOPED_TRACE(n);
		fillFilm(0.5f, n);
		driver->stop();
		// Cleared after the stop, so that the errors read below come from finishRender.
		sink.messages.clear();
		EXPECT_FALSE(driver->finishRender());
		const std::string errors = sink.text<ErrorMessage>();
		// rfind from position 0 returning 0 means the text starts with this prefix.
		EXPECT_EQ(errors.rfind("The film's sample count is ", 0), 0u) << errors;
		EXPECT_TRUE(filesIn(dir.path + "/appdata/renders").empty());
		// The next count needs a driver that has not been stopped.
		newDriver();
	}
}

TEST_F(DriverFilmTest, StatsCountTheFilm)
{
	fillFilm(0.5f, 96);
	uint64_t total;
	double t, spp;
	driver->getStats(total, t, spp);
	EXPECT_EQ(total, 96u);
	// 96 samples over the 8 * 6 = 48 output pixels, not over the 224 pixels of the buffer.
	EXPECT_DOUBLE_EQ(spp, 2.0);
}

} // namespace
