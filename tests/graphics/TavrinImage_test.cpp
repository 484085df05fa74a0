#include "graphics/TavrinImage.h"
#include "graphics/TavrinImageExcep.h"

#include "GraphicsTestUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace graphics_test;

namespace
{

std::vector<Image> twoLayers()
{
	std::vector<Image> layers(2, Image(5, 3));
	for(size_t l = 0; l < 2; ++l)
		for(size_t i = 0; i < 15; ++i)
			layers[l].getPixel(i) = Colour3<float>(i * 0.37f + l, -1e-30f * (float)i, 1e30f / (i + 1));
	// Odd bit patterns must survive: a NaN with payload, a negative zero and a denormal.
	uint32_t nan_bits = 0x7FC01234;
	std::memcpy(&layers[1].getPixel(3).g, &nan_bits, 4);
	layers[1].getPixel(4).r = -0.f;
	layers[1].getPixel(5).b = std::numeric_limits<float>::denorm_min();
	return layers;
}

uint32_t u32At(const std::vector<unsigned char>& b, size_t at)
{
	return (uint32_t)b[at] | ((uint32_t)b[at + 1] << 8) | ((uint32_t)b[at + 2] << 16) | ((uint32_t)b[at + 3] << 24);
}

double f64At(const std::vector<unsigned char>& b, size_t at)
{
	const uint64_t v = (uint64_t)u32At(b, at) | ((uint64_t)u32At(b, at + 4) << 32);
	double d;
	std::memcpy(&d, &v, 8);
	return d;
}

// What read() says of the file; readHeader() refuses the same files with the same words.
std::string readError(const std::string& path)
{
	std::string header_error;
	try
	{
		TavrinImage::readHeader(path);
	}
	catch(const TavrinImageExcep& e)
	{
		header_error = e.what();
	}
	TavrinImage ti;
	std::vector<Image> layers;
	std::vector<std::string> names;
	std::string error;
	try
	{
		ti.read(path, layers, names);
	}
	catch(const TavrinImageExcep& e)
	{
		error = e.what();
	}
	EXPECT_EQ(error, header_error);
	return error;
}

} // namespace

TEST(TavrinImage, WriteAndReadBackBitIdentical)
{
	ScratchDir dir;
	const std::string path = dir.path("a.tvi");
	const std::vector<Image> layers = twoLayers();
	TavrinImage::write(layers, {"", "sun"}, 1234.5, 2, path, 61.25, 7);

	const std::vector<unsigned char> b = readBytes(path);
	ASSERT_EQ(b.size(), 5032u + 4 + 4 + 3 + 2 * 5 * 3 * 12);
	EXPECT_EQ(0, std::memcmp(&b[0], "TVI\0", 4));
	EXPECT_EQ(u32At(b, 4), 1u);
	EXPECT_EQ(u32At(b, 8), 5032u);
	EXPECT_EQ(u32At(b, 12), 2u);
	EXPECT_EQ(u32At(b, 16), 5u);
	EXPECT_EQ(u32At(b, 20), 3u);
	EXPECT_EQ(u32At(b, 24), 2u);
	EXPECT_EQ(u32At(b, 28), 7u);
	EXPECT_EQ(f64At(b, 32), 1234.5);
	EXPECT_EQ(f64At(b, 40), 61.25);
	EXPECT_EQ(u32At(b, 48), 11u);
	for(size_t i = 52; i < 5032; ++i)
		ASSERT_EQ(b[i], 0) << i;
	EXPECT_EQ(u32At(b, 5032), 0u);
	EXPECT_EQ(u32At(b, 5036), 3u);
	EXPECT_EQ(0, std::memcmp(&b[5040], "sun", 3));

	TavrinImage ti;
	std::vector<Image> back(7); // resized by read
	std::vector<std::string> names = {"old"};
	ti.read(path, back, names);
	ASSERT_EQ(back.size(), 2u);
	EXPECT_EQ(names, (std::vector<std::string>{"", "sun"}));
	for(size_t l = 0; l < 2; ++l)
	{
		ASSERT_EQ(back[l].getWidth(), 5u);
		ASSERT_EQ(back[l].getHeight(), 3u);
		EXPECT_EQ(0, std::memcmp(back[l].getData(), layers[l].getData(), layers[l].getByteSize())) << l;
	}
	EXPECT_EQ(ti.header.num_samples, 1234.5);
	EXPECT_EQ(ti.header.render_time, 61.25);
	EXPECT_EQ(ti.header.seed, 7u);
	EXPECT_EQ(ti.header.super_sample_factor, 2);
	EXPECT_EQ(ti.header.num_layers, 2u);
	const TavrinImage::Header h = TavrinImage::readHeader(path);
	// The header alone is the one read() gives.
	EXPECT_EQ(
	    (std::vector<double>{(double)h.num_layers, (double)h.width, (double)h.height, (double)h.super_sample_factor,
	                         (double)h.seed, h.num_samples, h.render_time, (double)h.name_table_length}),
	    (std::vector<double>{2, 5, 3, 2, 7, 1234.5, 61.25, 11}));
}

TEST(TavrinImage, NamesAreFilledOrIgnoredAndSizesMustMatch)
{
	ScratchDir dir;
	const std::string path = dir.path("b.tvi");
	std::vector<Image> layers = twoLayers();
	TavrinImage::write(layers, {}, 1, 1, path, 0, 0);
	TavrinImage ti;
	std::vector<Image> back;
	std::vector<std::string> names;
	ti.read(path, back, names);
	EXPECT_EQ(names, (std::vector<std::string>{"", ""}));
	TavrinImage::write(layers, {"a", "b", "c"}, 1, 1, path, 0, 0);
	ti.read(path, back, names);
	EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));

	layers[1].resize(5, 4);
	try
	{
		TavrinImage::write(layers, {}, 0, 1, path, 0, 0);
		FAIL();
	}
	catch(const TavrinImageExcep& e)
	{
		EXPECT_EQ(e.what(), "All layers must have the same size.");
	}
	const std::string bad = dir.path("no/folder/x.tvi");
	try
	{
		TavrinImage::write(twoLayers(), {}, 0, 1, bad, 0, 0);
		FAIL();
	}
	catch(const TavrinImageExcep& e)
	{
		EXPECT_EQ(e.what(), "Failed to open file '" + bad + "' for writing: Failed to create file '" + bad +
		                        "_temp': No such file or directory");
	}
	EXPECT_EQ(readError(dir.root().string()),
	          "Failed to open file '" + dir.root().string() + "' for reading: it is not a regular file.");
	EXPECT_EQ(readError(dir.path("missing.tvi")), "Failed to open file '" + dir.path("missing.tvi") + "' for reading.");
}

TEST(TavrinImage, TruncatedOrInconsistentFilesAreRefused)
{
	ScratchDir dir;
	const std::string good = dir.path("good.tvi"), path = dir.path("bad.tvi");
	TavrinImage::write(twoLayers(), {"", "sun"}, 1, 1, good, 1, 1);
	const std::vector<unsigned char> whole = readBytes(good);

	// Every cut is refused (the empty file included): all cuts in the fixed header fields and around
	// the section boundaries, and a stride through the rest (each cut is a file write).
	std::vector<size_t> cuts;
	for(size_t cut = 0; cut < whole.size(); ++cut)
		if(cut < 64 || (cut >= 5024 && cut < 5060) || cut + 16 > whole.size() || cut % 41 == 0)
			cuts.push_back(cut);
	for(size_t cut : cuts)
	{
		writeBytes(path, std::vector<unsigned char>(whole.begin(), whole.begin() + cut));
		const std::string msg = readError(path);
		ASSERT_FALSE(msg.empty()) << "cut " << cut;
		if(cut >= 5032)
		{
			ASSERT_EQ(msg, "File '" + path + "' is truncated.") << "cut " << cut;
		}
	}

	struct Edit
	{
		size_t at;
		uint32_t value;
		std::string message;
	};
	const Edit edits[] = {
	    {0, 0x00495655, "Invalid magic number."},
	    {4, 2, "Invalid format version."},
	    {8, 5033, "Invalid header size."},
	    {12, 0, "Invalid image size."},
	    {16, 0, "Invalid image size."},                        // an empty film
	    {20, 4, "File '" + path + "' is truncated."},          // a fourth row beyond the file
	    {12, 0x40000000, "Invalid image size."},               // more layers than the name table holds
	    {16, 0xFFFFFFFF, "Invalid image size."},               // huge layers
	    {20, 200, "Invalid image size."},                      // pixels more than the whole file
	    {48, 0xFFFFFF00, "File '" + path + "' is truncated."}, // name table beyond the file
	    {48, 10, "Invalid layer-name table."},                 // names do not fill the table
	    {5036, 200, "Invalid layer-name table."},              // a name running past the table
	    {20, 1, "Trailing data in file '" + path + "'."},      // fewer rows than stored
	};
	for(const Edit& e : edits)
	{
		std::vector<unsigned char> b = whole;
		for(int i = 0; i < 4; ++i)
			b[e.at + i] = (unsigned char)(e.value >> (8 * i));
		// Shift the pixels so that only the table disagrees with its contents.
		if(e.at == 48 && e.value == 10)
			b.erase(b.begin() + 5032 + 10);
		writeBytes(path, b);
		EXPECT_EQ(readError(path), e.message) << "offset " << e.at << " value " << e.value;
	}
	std::vector<unsigned char> longer = whole;
	longer.push_back(0);
	writeBytes(path, longer);
	EXPECT_EQ(readError(path), "Trailing data in file '" + path + "'.");
}

// A sample count that cannot be a film's (not above 0, NaN, infinite, or more than a float pixel sum holds) or a
// render time that is negative or not finite is refused naming the file and the field: a resumed render would
// never halt, a tone mapping would divide by it.
TEST(TavrinImage, ImpossibleSampleCountsAndRenderTimesAreRefused)
{
	ScratchDir dir;
	const std::string path = dir.path("r.tvi");
	const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
	const double most = 16777216.0 * 5 * 3; // 2^24 per pixel of the 5 x 3 film
	const std::string samples_rule =
	    "': the sample count must be above 0 and at most 16777216 per pixel of its 5 x 3 film.";
	const std::string time_rule = "': the render time must be a finite number of seconds, 0 or more.";
	const struct
	{
		double samples, time;
		std::string error;
	} cases[] = {
	    {nan, 1, "Invalid num_samples nan in the header of '" + path + samples_rule},
	    {-nan, 1, "Invalid num_samples -nan in the header of '" + path + samples_rule},
	    {inf, 1, "Invalid num_samples inf in the header of '" + path + samples_rule},
	    {-1, 1, "Invalid num_samples -1 in the header of '" + path + samples_rule},
	    {0, 1, "Invalid num_samples 0 in the header of '" + path + samples_rule},
	    {most * 2, 1, "Invalid num_samples 5.03316e+08 in the header of '" + path + samples_rule},
	    {most, 1, ""},
	    {0.5, 0, ""},
	    {1, nan, "Invalid render_time nan in the header of '" + path + time_rule},
	    {1, -inf, "Invalid render_time -inf in the header of '" + path + time_rule},
	    {1, inf, "Invalid render_time inf in the header of '" + path + time_rule},
	    {1, -0.5, "Invalid render_time -0.5 in the header of '" + path + time_rule},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.error);
		TavrinImage::write(twoLayers(), {}, c.samples, 1, path, c.time, 1);
		EXPECT_EQ(readError(path), c.error);
	}
}
