/*
 * Tests ImFormatDecoder::decodeImage from both sides: good pictures must come back with the right
 * texels, and bad ones must end in an ImFormatExcep. A table of fixtures drives the first tests;
 * each entry writes a small file and returns the picture expected from it, and later tests cut
 * that file short or overwrite its header fields. Further tests use files just over the size limit
 * and watch the memory peak. The corpus tests run over shared folders of pictures and skip
 * themselves when those folders are absent.
 */
#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "tests/SharedData.h"

#include "GraphicsTestUtils.h"
#include "PictureFixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/resource.h>

using namespace graphics_test;

namespace
{

// One picture file to write and read back. The extension in the name selects the reader, so the
// mixed-case names such as grey.JPEG and lzw.TIFF also check that case is ignored. The writer
// returns the expected texels; the tolerance is per channel on a 0 to 1 scale, and unit_interval
// is the expected answer of takesOnlyUnitIntervalValues.
struct FixtureCase
{
	const char* file;
	std::function<Picture(const std::string&)> write;
	float tolerance;
	bool unit_interval;
};

std::vector<FixtureCase> fixtureCases()
{
	// Half of one 8-bit level, so a texel that is off by a whole level fails. The JPEG entries get
	// 2 or 4 levels because their coding is lossy.
	const float byte_tol = 0.5f / 255.f;
	return {
	    {"grey.png",
	     [](const std::string& p)
	     {
		     // Only the green pattern is stored in the single channel; the picture returned is the
		     // grey form of the pattern, which the reader must give in all three channels.
		     Picture pic = bytePattern(5, 3, true);
		     std::vector<unsigned char> bytes;
		     for(unsigned int y = 0; y < 3; ++y)
			     for(unsigned int x = 0; x < 5; ++x)
				     bytes.push_back(patternG(x, y));
		     PNGDecoder::write(Bitmap(5, 3, 1, bytes.data()), {}, p);
		     return pic;
	     },
	     byte_tol, true},
	    {"rgb.png",
	     [](const std::string& p)
	     {
		     std::vector<unsigned char> bytes;
		     for(unsigned int y = 0; y < 3; ++y)
			     for(unsigned int x = 0; x < 5; ++x)
				     bytes.insert(bytes.end(), {patternR(x, y), patternG(x, y), patternB(x, y)});
		     PNGDecoder::write(Bitmap(5, 3, 3, bytes.data()), {{"k", "v"}}, p);
		     return bytePattern(5, 3, false);
	     },
	     byte_tol, true},
	    {"rgba.png",
	     [](const std::string& p)
	     {
		     std::vector<unsigned char> bytes;
		     for(unsigned int y = 0; y < 3; ++y)
			     for(unsigned int x = 0; x < 5; ++x)
				     bytes.insert(bytes.end(),
				                  {patternR(x, y), patternG(x, y), patternB(x, y), (unsigned char)(x * 50)});
		     PNGDecoder::write(Bitmap(5, 3, 4, bytes.data()), {}, p);
		     return bytePattern(5, 3, false);
	     },
	     byte_tol, true},
	    {"palette.png", writePNGPalette, byte_tol, true},
	    {"deep.png", writePNG16, byte_tol, true},
	    {"rgb.jpg", [](const std::string& p) { return writeJPEG(p, false); }, 4.f / 255.f, true},
	    {"grey.JPEG", [](const std::string& p) { return writeJPEG(p, true); }, 2.f / 255.f, true},
	    {"plain.tif", [](const std::string& p) { return writeTIFF(p, false); }, byte_tol, true},
	    {"lzw.TIFF", [](const std::string& p) { return writeTIFF(p, true); }, byte_tol, true},
	    {"bottomup24.bmp", [](const std::string& p) { return writeBMP(p, 24, false); }, byte_tol, true},
	    {"topdown24.bmp", [](const std::string& p) { return writeBMP(p, 24, true); }, byte_tol, true},
	    {"bottomup32.bmp", [](const std::string& p) { return writeBMP(p, 32, false); }, byte_tol, true},
	    {"topdown32.bmp", [](const std::string& p) { return writeBMP(p, 32, true); }, byte_tol, true},
	    {"palette.bmp", [](const std::string& p) { return writeBMP(p, 8, false); }, byte_tol, true},
	    {"raw_bottom.tga", [](const std::string& p) { return writeTGA(p, false, false, false); }, byte_tol, true},
	    {"raw_top.tga", [](const std::string& p) { return writeTGA(p, false, true, false); }, byte_tol, true},
	    {"rle_bottom.tga", [](const std::string& p) { return writeTGA(p, true, false, false); }, byte_tol, true},
	    {"rle_top.tga", [](const std::string& p) { return writeTGA(p, true, true, false); }, byte_tol, true},
	    {"grey_rle.tga", [](const std::string& p) { return writeTGA(p, true, false, true); }, byte_tol, true},
	    {"half.exr", writeEXRHalf, 0.f, false},
	    {"raw.float", [](const std::string& p) { return writeRawFloat(p, 5); }, 0.f, false},
	};
}

// The texel at (x, y) through the map's own sampling at the texel centre.
Colour3<float> texel(const Map2D& m, unsigned int x, unsigned int y)
{
	// Row 0 is the top of the picture while v runs upwards, hence the 1 - v flip. In a 5 x 3 map
	// texel (0, 0) is sampled at u = 0.1, v = 0.833. Sampling at the exact centre keeps
	// neighbouring texels from blending in.
	const float u = (x + 0.5f) / m.getWidth(), v = 1.f - (y + 0.5f) / m.getHeight();
	return m.vec3SampleTiled(u, v);
}

// Passes only when decoding throws ImFormatExcep with a message. An exception of another type is
// not caught here and so fails the calling test. A missing exception is a non-fatal failure, so
// the caller's loop goes on to its next case.
void expectThrowsImFormat(const std::string& path, const std::string& what)
{
	try
	{
		ImFormatDecoder::decodeImage(path);
		ADD_FAILURE() << what << ": no exception for " << path;
	}
	catch(const ImFormatExcep& e)
	{
		EXPECT_FALSE(e.what().empty());
	}
}

} // namespace

TEST(ImFormatDecoder, ReadsEveryFormatFixture)
{
	ScratchDir dir;
	for(const FixtureCase& c : fixtureCases())
	{
		SCOPED_TRACE(c.file);
		const std::string path = dir.path(c.file);
		const Picture want = c.write(path);
		Reference<Map2D> map = ImFormatDecoder::decodeImage(path);
		ASSERT_EQ(map->getWidth(), want.width);
		ASSERT_EQ(map->getHeight(), want.height);
		EXPECT_EQ(map->takesOnlyUnitIntervalValues(), c.unit_interval);
		// Float pictures are compared byte for byte, without the tolerance. The size checks above
		// must come first and be fatal, because memcmp reads as many bytes from the expected
		// texels as the decoded image holds.
		if(const Image* im = dynamic_cast<const Image*>(map.getPointer()))
		{
			// Floats come back exactly.
			ASSERT_EQ(0, std::memcmp(im->getData(), want.texels.data(), im->getByteSize()));
			continue;
		}
		for(unsigned int y = 0; y < want.height; ++y)
			for(unsigned int x = 0; x < want.width; ++x)
			{
				const Colour3<float> got = texel(*map, x, y), exp = want.at(x, y);
				for(unsigned int ch = 0; ch < 3; ++ch)
					ASSERT_NEAR(got[ch], exp[ch], c.tolerance + 1e-6f)
					    << "texel " << x << "," << y << " channel " << ch;
			}
	}
}

TEST(ImFormatDecoder, TruncatedFixturesThrow)
{
	ScratchDir dir;
	for(const FixtureCase& c : fixtureCases())
	{
		SCOPED_TRACE(c.file);
		const std::string path = dir.path(c.file);
		c.write(path);
		const std::vector<unsigned char> whole = readBytes(path);
		const size_t n = whole.size();
		// A BMP may lack its last row's padding (at most 3 bytes): cutting 4 reaches its pixels.
		const size_t last = std::string(c.file).find(".bmp") != std::string::npos ? n - 4 : n - 1;
		// The cuts go from an empty file to one that lacks only its end, so they fall in the
		// signature, the header and the pixel data. For a 100-byte file that is not a BMP they are
		// 0, 1, 25, 50, 75 and 99.
		for(size_t cut : {(size_t)0, (size_t)1, n / 4, n / 2, (3 * n) / 4, last})
		{
			writeBytes(path, std::vector<unsigned char>(whole.begin(), whole.begin() + cut));
			expectThrowsImFormat(path, "cut at " + std::to_string(cut) + " of " + std::to_string(n));
		}
	}
}

TEST(ImFormatDecoder, RefusesWrongMagicUnsupportedAndMissing)
{
	ScratchDir dir;
	for(const FixtureCase& c : fixtureCases())
	{
		SCOPED_TRACE(c.file);
		const std::string path = dir.path(c.file);
		c.write(path);
		std::vector<unsigned char> bytes = readBytes(path);
		if(std::string(c.file).find(".float") != std::string::npos ||
		   std::string(c.file).find(".tga") != std::string::npos)
			continue; // no magic number in these formats
		// XOR with a non-zero value changes a byte whatever it held, so one pair of masks spoils
		// the signature of every remaining format. For a BMP, 'B' 0x42 becomes 0x18 and 'M' 0x4D
		// becomes 0x7E.
		bytes[0] ^= 0x5A;
		bytes[1] ^= 0x33;
		writeBytes(path, bytes);
		expectThrowsImFormat(path, "wrong magic");
	}
	try
	{
		// This file is never created, yet the expected message is about the format: the extension
		// has to be judged before the file is opened.
		ImFormatDecoder::decodeImage(dir.path("a.xyz"));
		FAIL();
	}
	catch(const ImFormatExcep& e)
	{
		EXPECT_EQ(e.what(), "Unsupported image format 'xyz' of file '" + dir.path("a.xyz") + "'.");
	}
	// A folder, and full stops in folder names, are no pictures.
	std::filesystem::create_directory(dir.path("folder.png"));
	expectThrowsImFormat(dir.path("folder.png"), "a folder");
	std::filesystem::create_directory(dir.path("pics.png"));
	try
	{
		// The only full stop is in the folder's name. A search for the last one in the whole path
		// would give the extension 'png/noext' instead of an empty one.
		ImFormatDecoder::decodeImage(dir.path("pics.png/noext"));
		FAIL();
	}
	catch(const ImFormatExcep& e)
	{
		EXPECT_EQ(e.what(), "Unsupported image format '' of file '" + dir.path("pics.png/noext") + "'.");
	}
	try
	{
		ImFormatDecoder::decodeImage(dir.path("missing.png"));
		FAIL();
	}
	catch(const ImFormatExcep& e)
	{
		EXPECT_EQ(e.what(), "Failed to open file '" + dir.path("missing.png") + "' for reading.");
	}
}

// A file is read whole only when it begins with its format's signature and is within the size limit: a huge
// file is refused without reading it.
TEST(ImFormatDecoder, HugeOrForeignFilesAreRefusedBeforeBeingRead)
{
	ScratchDir dir;
	// Linux reports ru_maxrss in KiB, so this is in MiB. It is the peak over the life of the
	// process and never falls, so a buffer that was already freed still shows.
	const auto peakRssMb = []()
	{
		rusage usage{};
		getrusage(RUSAGE_SELF, &usage);
		return usage.ru_maxrss / 1024;
	};
	const long before = peakRssMb();
	// Each entry has the file's first bytes and the end of the expected message. The foreign files
	// are grown past the limit too, so their message shows that the signature is checked before
	// the size.
	const struct
	{
		const char* name;
		std::string start;
		std::string message;
	} cases[] = {
	    {"huge.png", "\x89PNG\r\n\x1a\n", "' is larger than the limit of 1024 MiB for PNG files."},
	    {"huge.jpg", "\xFF\xD8\xFF", "' is larger than the limit of 1024 MiB for JPEG files."},
	    {"huge.bmp", "BM", "' is larger than the limit of 1024 MiB for BMP files."},
	    {"huge.tga", "", "' is larger than the limit of 1024 MiB for TGA files."},
	    {"foreign.png", "<scene>", "' is not a PNG file."},
	    {"foreign.bmp", "\x89PNG", "' is not a BMP file."},
	};
	for(const auto& c : cases)
	{
		const std::string path = dir.path(c.name);
		writeBytes(path, std::vector<unsigned char>(c.start.begin(), c.start.end()));
		// 2^30 + 1 bytes is one more than 1024 MiB. The file is extended without writing its
		// contents, which takes hardly any disk space where the file system supports sparse files.
		std::filesystem::resize_file(path, ((uintmax_t)1 << 30) + 1);
		try
		{
			ImFormatDecoder::decodeImage(path);
			ADD_FAILURE() << c.name;
		}
		catch(const ImFormatExcep& e)
		{
			EXPECT_EQ(e.what(), "File '" + path + c.message) << c.name;
		}
	}
	// Reading even one of these files whole would add about 1024 MiB to the peak; 256 leaves room
	// for ordinary allocations.
	EXPECT_LT(peakRssMb() - before, 256);
}

namespace
{

// Overwrites four bytes in place, lowest first: 100000 = 0x000186A0 is stored as A0 86 01 00.
// There is no bounds check, so at + 3 must lie inside the buffer.
void putU32LE(std::vector<unsigned char>& b, size_t at, uint32_t v)
{
	for(int i = 0; i < 4; ++i)
		b[at + i] = (unsigned char)(v >> (8 * i));
}

// The 16-bit counterpart, for values up to 65535; higher bits are dropped.
void putU16LE(std::vector<unsigned char>& b, size_t at, unsigned int v)
{
	b[at] = (unsigned char)(v & 0xFF);
	b[at + 1] = (unsigned char)(v >> 8);
}

} // namespace

TEST(ImFormatDecoder, HugeOrInconsistentHeadersThrowBeforeAllocating)
{
	ScratchDir dir;
	// BMP claiming 100000 x 100000 pixels.
	{
		const std::string p = dir.path("huge.bmp");
		writeBMP(p, 24, false);
		std::vector<unsigned char> b = readBytes(p);
		// A BMP keeps its width at byte 18 and its height at byte 22. At 24 bits per pixel this
		// claims 30 GB of pixels, a count that does not fit in 32 bits.
		putU32LE(b, 18, 100000);
		putU32LE(b, 22, 100000);
		writeBytes(p, b);
		expectThrowsImFormat(p, "huge BMP");
		putU32LE(b, 18, 0);
		writeBytes(p, b);
		expectThrowsImFormat(p, "zero-width BMP");
		// A plausible size goes back in first, so that the compression field at byte 30 is what
		// the reader has to object to.
		putU32LE(b, 18, 5);
		putU32LE(b, 22, 3);
		putU32LE(b, 30, 4); // embedded JPEG data
		writeBytes(p, b);
		expectThrowsImFormat(p, "JPEG-compressed BMP");
	}
	// TGA claiming 65535 x 65535 raw pixels, RLE and colour-mapped.
	{
		const std::string p = dir.path("huge.tga");
		writeTGA(p, false, false, false);
		std::vector<unsigned char> b = readBytes(p);
		// Width and height are 16-bit fields at bytes 12 and 14 of a TGA header. 65535 x 65535 =
		// 4294836225 still fits in 32 bits, but not once it is multiplied by the bytes per pixel.
		putU16LE(b, 12, 65535);
		putU16LE(b, 14, 65535);
		writeBytes(p, b);
		expectThrowsImFormat(p, "huge raw TGA");
		// Image type 10 is RLE true colour. The length of RLE data does not follow from the
		// picture size as it does for raw data, so this is a case of its own.
		b[2] = 10;
		writeBytes(p, b);
		expectThrowsImFormat(p, "huge RLE TGA");
		// Starts again from an intact file, so that the colour map fields alone differ.
		writeTGA(p, false, false, false);
		b = readBytes(p);
		b[1] = 1;
		b[2] = 1;
		writeBytes(p, b);
		expectThrowsImFormat(p, "colour-mapped TGA");
	}
	// PNG whose IHDR (with a valid CRC) claims 60000 x 60000 RGB.
	{
		const std::string p = dir.path("huge.png");
		writePNGPalette(p);
		std::vector<unsigned char> b = readBytes(p);
		// The edits below use fixed offsets: 8 bytes of signature, 4 of length, the chunk type at
		// 12, width at 16, height at 20 and the CRC at 29. This makes sure that IHDR is where they
		// expect it.
		ASSERT_EQ(0, std::memcmp(&b[12], "IHDR", 4));
		for(size_t at : {16, 20})
		{
			b[at] = 0;
			b[at + 1] = 0;
			b[at + 2] = 0xEA;
			b[at + 3] = 0x60;
		}
		// The CRC covers the chunk type and its 13 data bytes, 17 in all. Without a matching one
		// the file could be refused for its checksum, and the size would go untested.
		const uLong crc = crc32(crc32(0, nullptr, 0), &b[12], 17);
		// PNG numbers are big-endian, so the highest byte goes first.
		for(int i = 0; i < 4; ++i)
			b[29 + i] = (unsigned char)(crc >> (24 - 8 * i));
		writeBytes(p, b);
		expectThrowsImFormat(p, "huge PNG");
	}
	// EXR with a huge data window, and with an attribute larger than the file.
	{
		const std::string p = dir.path("huge.exr");
		writeEXRHalf(p);
		std::vector<unsigned char> b = readBytes(p);
		// The length is given because the string holds zero bytes: 10 + 1 for the name and 5 + 1
		// for the type. Without it the string would end after 'dataWindow'.
		const std::string key("dataWindow\0box2i\0", 17);
		const auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
		ASSERT_NE(at, b.end());
		// The extra 4 skips the attribute's size field. The box follows as x min, y min, x max and
		// y max of 4 bytes each, so the maxima start 8 bytes in.
		const size_t box = (size_t)(at - b.begin()) + key.size() + 4;
		putU32LE(b, box + 8, 0x3FFFFFFF);  // x max
		putU32LE(b, box + 12, 0x3FFFFFFF); // y max
		writeBytes(p, b);
		expectThrowsImFormat(p, "huge EXR data window");
		std::vector<unsigned char> h = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
		for(const char* s : {"channels", "chlist"})
			h.insert(h.end(), s, s + std::strlen(s) + 1);
		// The attribute's size in little-endian order, 0x7FFFFFF0 or nearly 2 GiB, followed by
		// just four bytes of data.
		h.insert(h.end(), {0xF0, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
		writeBytes(p, h);
		expectThrowsImFormat(p, "huge EXR attribute");
	}
	// Raw float files whose size is not 12 n^2.
	for(size_t bytes : {(size_t)0, (size_t)12 * 5, (size_t)12 * 4 + 4})
	{
		// A texel takes 12 bytes and the picture must be square: 60 bytes are 5 texels, 52 are 4
		// texels and 4 bytes over, and an empty file is refused as well.
		const std::string p = dir.path("bad.float");
		writeBytes(p, std::vector<unsigned char>(bytes, 0));
		try
		{
			ImFormatDecoder::decodeImage(p);
			ADD_FAILURE() << bytes;
		}
		catch(const ImFormatExcep& e)
		{
			EXPECT_EQ(e.what(), "Invalid raw float file size in '" + p + "'.");
		}
	}
}

namespace
{

// Collects the files with exactly this extension, at any depth below the corpus folder. A missing
// folder gives an empty list, which the callers take as the sign to skip. Sorting gives a fixed
// order, since directory iteration promises none.
std::vector<std::filesystem::path> corpusFiles(const std::string& sub, const std::string& ext)
{
	std::vector<std::filesystem::path> files;
	const std::filesystem::path root = std::filesystem::path(TAVRIN_SHARED_DIR) / "corpus" / sub;
	std::error_code ec;
	if(!std::filesystem::is_directory(root, ec))
		return files;
	for(const auto& e : std::filesystem::recursive_directory_iterator(root))
		if(e.is_regular_file() && e.path().extension() == ext)
			files.push_back(e.path());
	std::sort(files.begin(), files.end());
	return files;
}

// Decodes the file: true when it decoded; false when it threw ImFormatExcep (its message kept).
bool tryDecode(const std::filesystem::path& p, std::string& message)
{
	// Only ImFormatExcep counts as a refusal; other exceptions pass through and fail the test. On
	// success the message is left as it was.
	try
	{
		Reference<Map2D> m = ImFormatDecoder::decodeImage(p.string());
		EXPECT_GT(m->getWidth(), 0u);
		EXPECT_GT(m->getHeight(), 0u);
		return true;
	}
	catch(const ImFormatExcep& e)
	{
		message = e.what();
		EXPECT_FALSE(message.empty());
		return false;
	}
}

} // namespace

TEST(ImFormatDecoderCorpus, PngSuite)
{
	const auto files = corpusFiles("png", ".png");
	if(files.empty())
		TAVRIN_SKIP_WITHOUT_SHARED("PNG corpus");
	for(const auto& p : files)
	{
		std::string msg;
		// In this suite the deliberately broken files have names that begin with x. They must be
		// refused, and all the others must decode.
		const bool broken = p.filename().string()[0] == 'x';
		EXPECT_EQ(tryDecode(p, msg), !broken) << p << ": " << msg;
	}
}

TEST(ImFormatDecoderCorpus, BmpSuite)
{
	const auto files = corpusFiles("bmp", ".bmp");
	if(files.empty())
		TAVRIN_SKIP_WITHOUT_SHARED("BMP corpus");
	// Every good file decodes. Bad files are refused, except those whose fault lies only in fields the
	// pixels do not depend on (image and file byte counts, density), an undefined blue mask, and a
	// top-down RLE picture, which common readers read.
	const std::set<std::string> harmless = {"badbitssize.bmp", "baddens1.bmp",  "baddens2.bmp",
	                                        "badfilesize.bmp", "rgb16-880.bmp", "rletopdown.bmp"};
	for(const auto& p : files)
	{
		std::string msg;
		// Folder b holds the bad files and g the good ones. Files in other folders may go either
		// way, but a refusal must still name the file.
		const std::string folder = p.parent_path().filename().string();
		const bool ok = tryDecode(p, msg);
		if(folder == "b")
		{
			// This works in both directions: a listed file must decode and an unlisted one must
			// not.
			EXPECT_EQ(ok, harmless.count(p.filename().string()) == 1) << p << ": " << msg;
		}
		else if(folder == "g")
		{
			EXPECT_TRUE(ok) << p << ": " << msg;
		}
		if(!ok)
		{
			EXPECT_NE(msg.find(p.string()), std::string::npos) << msg;
		}
	}
	// The top-down RLE file holds the picture of the bottom-up one.
	const std::filesystem::path root = files.front().parent_path().parent_path();
	// Copies the bytes out while m still holds the map. The cast is to a reference, so a map that
	// is not a ByteTexture throws instead of giving a null pointer.
	const auto pixels = [](const std::filesystem::path& p)
	{
		const Reference<Map2D> m = ImFormatDecoder::decodeImage(p.string());
		const Bitmap& b = dynamic_cast<const ByteTexture&>(*m).getBitmap();
		return std::vector<unsigned char>(b.getData(), b.getData() + b.getByteSize());
	};
	EXPECT_EQ(pixels(root / "b" / "rletopdown.bmp"), pixels(root / "g" / "pal8rle.bmp"));
}

TEST(ImFormatDecoderCorpus, JpegAndExrDecodeOrRefuseCleanly)
{
	const auto jpegs = corpusFiles("jpeg", ".jpg");
	const auto exrs = corpusFiles("exr", ".exr");
	if(jpegs.empty() && exrs.empty())
		TAVRIN_SKIP_WITHOUT_SHARED("JPEG and EXR corpus");
	size_t decoded = 0;
	for(const auto& p : jpegs)
	{
		std::string msg;
		decoded += tryDecode(p, msg) ? 1 : 0;
	}
	EXPECT_GT(decoded * 2, jpegs.size()) << "most corpus JPEGs are plain baseline or progressive files";
	for(const auto& p : exrs)
	{
		std::string msg;
		if(!tryDecode(p, msg))
		{
			// An EXR file may be turned down only as unsupported; a refusal for another reason
			// fails.
			EXPECT_NE(msg.find("Unsupported EXR file"), std::string::npos) << p << ": " << msg;
		}
	}
}

TEST(ImFormatDecoderCorpus, JpegsMatchTheirReferenceDecodings)
{
	const auto jpegs = corpusFiles("jpeg/reftest", ".jpg");
	if(jpegs.empty())
		TAVRIN_SKIP_WITHOUT_SHARED("JPEG reference corpus");
	// Files in the common variants users give: CMYK, YCCK and stray bytes before a marker.
	const std::set<std::string> must_decode = {"jpg-cmyk-1.jpg", "jpg-cmyk-2.jpg", "ycck.jpg", "extraneous-data.jpg"};
	size_t compared = 0;
	for(const auto& p : jpegs)
	{
		// The reference is the PNG with the same stem beside the JPEG; a JPEG without one is
		// passed over.
		std::filesystem::path ref = p;
		ref.replace_extension(".png");
		if(!std::filesystem::exists(ref))
			continue;
		SCOPED_TRACE(p.string());
		Reference<Map2D> got;
		try
		{
			got = ImFormatDecoder::decodeImage(p.string());
		}
		catch(const ImFormatExcep& e)
		{
			// A refusal is accepted here unless the file is on the must-decode list.
			EXPECT_EQ(must_decode.count(p.filename().string()), 0u) << e.what();
			continue;
		}
		Bitmap want;
		PNGDecoder::decode(ref.string(), want);
		ASSERT_EQ(got->getWidth(), want.getWidth());
		ASSERT_EQ(got->getHeight(), want.getHeight());
		// Decoders differ in their inverse transforms and upsampling by a few levels at most.
		for(unsigned int y = 0; y < want.getHeight(); ++y)
			for(unsigned int x = 0; x < want.getWidth(); ++x)
			{
				const Colour3<float> c = texel(*got, x, y);
				// texel returns 0 to 1, so it is scaled to 8-bit levels first. The 0.01 above 4
				// levels absorbs float rounding.
				for(unsigned int ch = 0; ch < 3; ++ch)
					ASSERT_NEAR(c[ch] * 255.f, want.getPixel(x, y)[ch], 4.01f) << x << "," << y << " channel " << ch;
			}
		++compared;
	}
	// Files without a reference and refused files are skipped above, so this keeps the test from
	// passing with next to nothing compared.
	EXPECT_GT(compared, 30u);
}
