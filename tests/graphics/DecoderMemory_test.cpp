// Hostile headers: tiny files that claim huge pictures are refused without allocating for the
// claim. In a build without AddressSanitizer (which reserves a large address range) each decode
// runs in a forked child under an address-space limit and reports its peak resident memory.

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include "GraphicsTestUtils.h"
#include "PictureFixtures.h"
#include "tests/utils/ProcStatus.h"

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this macro and Clang through __has_feature. The nested test
// keeps __has_feature(...) away from compilers that do not know it.
#define TAVRIN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVRIN_TEST_ASAN 1
#endif
#endif
#ifndef TAVRIN_TEST_ASAN
// Defined as 0 rather than left out, so that ordinary code can use it in conditions.
#define TAVRIN_TEST_ASAN 0
#endif

using namespace graphics_test;

namespace
{

// At 3 bytes per pixel a square of this side takes 768 MB, three times what decodeLimited lets the
// child add.
const uint32_t HUGE_SIDE = 16384;

struct Outcome
{
	bool refused = false; // threw ImFormatExcep
	std::string message;
	// Stays -1 after decodeHere and when the child ended abnormally, which tells
	// expectRefusedCheaply to skip the memory check.
	long peak_growth_kb = -1; // resident memory growth during the decode (limited runs only)
};

// Decodes in the test process. An empty message means the file decoded; an exception of another
// type passes to the caller.
Outcome decodeHere(const std::string& path)
{
	Outcome o;
	try
	{
		ImFormatDecoder::decodeImage(path);
	}
	catch(const ImFormatExcep& e)
	{
		o.refused = true;
		o.message = e.what();
	}
	return o;
}

// Decodes in a forked child whose address space may grow by at most 256 MB.
Outcome decodeLimited(const std::string& path)
{
	// The child sends its peak growth and a message through this pipe and its verdict as the exit
	// status. The limit and the reset peak apply to the child alone, so the test process is
	// unaffected.
	int fds[2];
	if(pipe(fds) != 0)
		throw std::runtime_error("pipe failed");
	const pid_t pid = fork();
	if(pid < 0)
		throw std::runtime_error("fork failed");
	if(pid == 0)
	{
		close(fds[0]);
		// Reset the peak resident size, then measure from the current size.
		if(FILE* f = std::fopen("/proc/self/clear_refs", "w"))
		{
			std::fputs("5", f);
			std::fclose(f);
		}
		const long base_kb = procStatusKB("VmRSS");
		rlimit lim;
		// RLIMIT_AS covers the whole address space, including what is already mapped, so the 256
		// MB are added to the current size, converted from kB to bytes.
		lim.rlim_cur = lim.rlim_max = (rlim_t)procStatusKB("VmSize") * 1024 + ((rlim_t)256 << 20);
		setrlimit(RLIMIT_AS, &lim);
		std::string result;
		// Exit codes: 0 refused with ImFormatExcep, 1 decoded, 2 another exception, 3 the result
		// could not be written.
		int code = 1;
		try
		{
			ImFormatDecoder::decodeImage(path);
			result = "decoded";
		}
		catch(const ImFormatExcep& e)
		{
			code = 0;
			result = e.what();
		}
		catch(...)
		{
			code = 2;
			result = "an exception other than ImFormatExcep";
		}
		const long peak = procStatusKB("VmHWM") - base_kb;
		const std::string msg = std::to_string(peak) + " " + result;
		if(write(fds[1], msg.data(), msg.size()) < 0)
			code = 3;
		close(fds[1]);
		// Leaves without running exit handlers or flushing the stdio buffers inherited from the
		// parent, whose pending output would otherwise appear twice.
		_exit(code);
	}
	// While the parent held its own write end open, the read loop below would never see the end of
	// the data.
	close(fds[1]);
	std::string text;
	char buf[512];
	ssize_t n;
	while((n = read(fds[0], buf, sizeof(buf))) > 0)
		text.append(buf, (size_t)n);
	close(fds[0]);
	int status = 0;
	// Comes after the pipe is drained, so the child cannot block on a full pipe while the parent
	// waits for it.
	waitpid(pid, &status, 0);
	Outcome o;
	// The first space ends the number; the message after it may contain more spaces.
	const size_t space = text.find(' ');
	// Covers a child killed by a signal and one that sent nothing. The outcome then counts as not
	// refused.
	if(!WIFEXITED(status) || space == std::string::npos)
	{
		o.message = "child ended abnormally (status " + std::to_string(status) + ")";
		return o;
	}
	o.refused = WEXITSTATUS(status) == 0;
	o.peak_growth_kb = std::atol(text.substr(0, space).c_str());
	o.message = text.substr(space + 1);
	return o;
}

// Refused, naming the file, with resident memory growing by no more than the libraries' fixed
// buffers (16 MB) and bytes_per_byte bytes per byte of file (limited runs).
void expectRefusedCheaply(const std::string& path, unsigned int bytes_per_byte = 64)
{
	const uintmax_t file_size = std::filesystem::file_size(path);
	const Outcome o = TAVRIN_TEST_ASAN ? decodeHere(path) : decodeLimited(path);
	EXPECT_TRUE(o.refused) << path << ": " << o.message;
	EXPECT_NE(o.message.find("'" + path + "'"), std::string::npos) << o.message;
	if(o.peak_growth_kb >= 0)
	{
		// A file of 1000 bytes may cost 16777216 + 64000 bytes at the default factor. With a
		// factor of 0 the allowance is a flat 16 MB whatever the file size.
		EXPECT_LT(o.peak_growth_kb * 1024, (long)(((uintmax_t)16 << 20) + bytes_per_byte * file_size))
		    << path << " (" << file_size << " bytes)";
		std::printf("  %s: %ju bytes, peak growth %ld kB\n", std::filesystem::path(path).filename().c_str(), file_size,
		            o.peak_growth_kb);
	}
}

// Most significant byte first, the order PNG uses for its integers.
void putBE32(std::vector<unsigned char>& v, uint32_t x)
{
	for(int i = 3; i >= 0; --i)
		v.push_back((unsigned char)(x >> (8 * i)));
}

// The declared length is written as given and may exceed the data that follows, which is how a
// chunk is made to claim more than the file holds.
void putChunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data,
              uint32_t declared_length)
{
	putBE32(png, declared_length);
	const size_t start = png.size();
	png.insert(png.end(), type, type + 4);
	png.insert(png.end(), data.begin(), data.end());
	// The checksum covers the type and the data but not the length field, so it is right for the
	// bytes actually present.
	putBE32(png, (uint32_t)crc32(0, &png[start], (uInt)(png.size() - start)));
}

// A 16384 x 16384 TIFF of which only the first 32 rows are written.
void writeTruncatedTiff(const std::string& path, uint16_t compression, uint32_t rows_per_strip)
{
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	if(!tif)
		throw std::runtime_error("cannot write " + path);
	TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, HUGE_SIDE);
	TIFFSetField(tif, TIFFTAG_IMAGELENGTH, HUGE_SIDE);
	TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
	TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
	TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
	// A constant row compresses to very little, which keeps the file small beside the size it
	// claims.
	std::vector<unsigned char> row((size_t)HUGE_SIDE * 3, 0x40);
	// With 16 rows per strip this fills 2 of the 1024 strips; with one strip for the picture it
	// fills only its start.
	for(uint32_t y = 0; y < 32; ++y)
		TIFFWriteScanline(tif, row.data(), y, 0);
	TIFFClose(tif);
}

// A 16x16 JPEG (progressive or baseline) whose frame header then claims 16384 x 16384.
void writeHugeJPEG(const std::string& path, bool progressive)
{
	std::vector<unsigned char> pixels(16 * 16 * 3, 0x80);
	FILE* f = std::fopen(path.c_str(), "wb");
	if(!f)
		throw std::runtime_error("cannot write " + path);
	jpeg_compress_struct cinfo;
	jpeg_error_mgr jerr;
	cinfo.err = jpeg_std_error(&jerr);
	jpeg_create_compress(&cinfo);
	jpeg_stdio_dest(&cinfo, f);
	cinfo.image_width = cinfo.image_height = 16;
	cinfo.input_components = 3;
	cinfo.in_color_space = JCS_RGB;
	jpeg_set_defaults(&cinfo);
	if(progressive)
		jpeg_simple_progression(&cinfo);
	jpeg_start_compress(&cinfo, TRUE);
	// jpeg_write_scanlines advances next_scanline, so the loop ends after 16 rows.
	while(cinfo.next_scanline < 16)
	{
		JSAMPROW row = &pixels[cinfo.next_scanline * 16 * 3];
		jpeg_write_scanlines(&cinfo, &row, 1);
	}
	jpeg_finish_compress(&cinfo);
	jpeg_destroy_compress(&cinfo);
	// Must come before the file is read back, or buffered bytes could be missing.
	std::fclose(f);
	std::vector<unsigned char> b = readBytes(path);
	const unsigned char sof[2] = {0xFF, (unsigned char)(progressive ? 0xC2 : 0xC0)};
	const auto at = std::search(b.begin(), b.end(), sof, sof + 2);
	if(at == b.end())
		throw std::runtime_error("no frame header");
	const size_t p = (size_t)(at - b.begin());
	// The marker, the segment length and the sample precision take 2 + 2 + 1 bytes, so the height
	// is at p + 5 and the width at p + 7. Both are big-endian: 16384 is written as 0x40, 0x00.
	for(size_t off : {p + 5, p + 7})
	{
		b[off] = (unsigned char)(HUGE_SIDE >> 8);
		b[off + 1] = (unsigned char)(HUGE_SIDE & 0xFF);
	}
	writeBytes(path, b);
}

// An EXR of noisy half RGBA pixels, scan lines or tiles (level mode and rounding as given).
void writeEXR(const std::string& path, int w, int h, Imf::Compression compression, int tile = 0,
              Imf::LevelMode levels = Imf::ONE_LEVEL, Imf::LevelRoundingMode rounding = Imf::ROUND_DOWN)
{
	const auto fill = [](int lw, int lh)
	{
		std::vector<Imf::Rgba> px((size_t)lw * lh);
		for(size_t i = 0; i < px.size(); ++i)
			px[i] = Imf::Rgba((float)(i % 251) / 251.f, (float)(i % 13), 0.5f, 1.f);
		return px;
	};
	if(tile == 0)
	{
		std::vector<Imf::Rgba> px = fill(w, h);
		Imf::RgbaOutputFile out(path.c_str(),
		                        Imf::Header(w, h, 1.f, Imath::V2f(0, 0), 1.f, Imf::INCREASING_Y, compression),
		                        Imf::WRITE_RGBA);
		// Strides are counted in pixels: 1 along a row and w from one row to the next.
		out.setFrameBuffer(px.data(), 1, (size_t)w);
		out.writePixels(h);
		return;
	}
	Imf::Header header(w, h);
	header.compression() = compression;
	Imf::TiledRgbaOutputFile out(path.c_str(), header, Imf::WRITE_RGBA, tile, tile, levels, rounding);
	for(int ly = 0; ly < out.numYLevels(); ++ly)
		for(int lx = 0; lx < out.numXLevels(); ++lx)
		{
			// Outside ripmaps only levels with equal x and y numbers exist; a ripmap has all the
			// combinations.
			if(levels != Imf::RIPMAP_LEVELS && lx != ly)
				continue;
			std::vector<Imf::Rgba> px = fill(out.levelWidth(lx), out.levelHeight(ly));
			out.setFrameBuffer(px.data(), 1, (size_t)out.levelWidth(lx));
			// The tile ranges include both ends, hence the - 1.
			out.writeTiles(0, out.numXTiles(lx) - 1, 0, out.numYTiles(ly) - 1, lx, ly);
		}
}

} // namespace

// A cut EXR file is refused from its block table, before its pixels are allocated; the whole file
// still decodes. Scan lines (one and 16 per block) and tiles of each level mode.
TEST(DecoderMemory, CutEXRFilesAreRefusedBeforeAllocatingTheirPixels)
{
	ScratchDir dir;
	const struct
	{
		const char* name;
		int w, h;
		Imf::Compression compression;
		int tile;
		Imf::LevelMode levels;
		Imf::LevelRoundingMode rounding;
	} cases[] = {
	    // 32 MB of scan lines: the picture (48 MB as floats) is far more than the 16 MB allowed.
	    {"scan lines", 4096, 1024, Imf::NO_COMPRESSION, 0, Imf::ONE_LEVEL, Imf::ROUND_DOWN},
	    {"ZIP scan lines", 300, 70, Imf::ZIP_COMPRESSION, 0, Imf::ONE_LEVEL, Imf::ROUND_DOWN},
	    {"tiles", 300, 70, Imf::NO_COMPRESSION, 32, Imf::ONE_LEVEL, Imf::ROUND_DOWN},
	    {"mipmap tiles", 300, 70, Imf::NO_COMPRESSION, 16, Imf::MIPMAP_LEVELS, Imf::ROUND_DOWN},
	    {"ripmap tiles, rounding up", 300, 70, Imf::NO_COMPRESSION, 16, Imf::RIPMAP_LEVELS, Imf::ROUND_UP},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string whole = dir.path("whole.exr"), cut = dir.path("cut.exr");
		writeEXR(whole, c.w, c.h, c.compression, c.tile, c.levels, c.rounding);
		Reference<Map2D> m = ImFormatDecoder::decodeImage(whole);
		EXPECT_EQ(m->getWidth(), (unsigned int)c.w);
		EXPECT_EQ(m->getHeight(), (unsigned int)c.h);
		m = Reference<Map2D>();
		const std::vector<unsigned char> b = readBytes(whole);
		// With its offset table zeroed the whole file still decodes: the library rebuilds the table.
		{
			size_t pos = 8; // after the magic number and version
			// A header attribute is a name and a type, each ended by a zero byte, then a 4-byte
			// size and the value. An empty name ends the header.
			while(b.at(pos) != 0)
			{
				pos = std::find(b.begin() + (long)pos, b.end(), 0) - b.begin() + 1; // name
				pos = std::find(b.begin() + (long)pos, b.end(), 0) - b.begin() + 1; // type
				uint32_t size;
				std::memcpy(&size, &b.at(pos), 4);
				pos += 4 + size;
			}
			// Steps over the zero byte that ends the header, to the start of the offset table.
			++pos;
			uint64_t first_block;
			// The first entry holds the position of the first block, which follows the table
			// directly, so the bytes from pos up to it are the whole table.
			std::memcpy(&first_block, &b.at(pos), 8);
			std::vector<unsigned char> zeroed = b;
			std::fill(zeroed.begin() + (long)pos, zeroed.begin() + (long)first_block, 0);
			writeBytes(cut, zeroed);
			// An empty message from decodeHere means that the file was accepted.
			EXPECT_EQ(decodeHere(cut).message, "") << "zeroed offset table";
		}
		for(const size_t keep : {b.size() / 2, b.size() - 1})
		{
			writeBytes(cut, std::vector<unsigned char>(b.begin(), b.begin() + (long)keep));
			// The factor is 0 because the cut files can be large: half of the 32 MB one is 16 MB,
			// and at 64 bytes per byte its allowance would be 1 GB and prove nothing.
			expectRefusedCheaply(cut, 0);
			EXPECT_EQ(decodeHere(cut).message, "File '" + cut + "' is truncated.");
		}
	}
}

TEST(DecoderMemory, PNGChunkLongerThanTheFileIsRefused)
{
	ScratchDir dir;
	for(const char* type : {"tEXt", "zTXt", "iTXt", "pCAL", "sCAL", "sPLT"})
	{
		SCOPED_TRACE(type);
		std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
		std::vector<unsigned char> ihdr;
		putBE32(ihdr, 16);
		putBE32(ihdr, 16);
		// Depth 8, colour type 2 (RGB) and three zero method bytes complete the 13 bytes of a
		// valid 16 x 16 header, so the fault lies in the next chunk.
		ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
		putChunk(png, "IHDR", ihdr, 13);
		// Declares 2^31 - 1 bytes; the file ends after a few.
		putChunk(png, type, std::vector<unsigned char>(40, 'a'), 0x7FFFFFFF);
		const std::string path = dir.path(std::string("text_") + type + ".png");
		writeBytes(path, png);
		expectRefusedCheaply(path);
	}
}

TEST(DecoderMemory, HugeHeadersOverAFewKBAreRefused)
{
	ScratchDir dir;
	writeTruncatedTiff(dir.path("lzw_strips.tif"), COMPRESSION_LZW, 16);
	writeTruncatedTiff(dir.path("lzw_one_strip.tif"), COMPRESSION_LZW, HUGE_SIDE);
	writeTruncatedTiff(dir.path("deflate_one_strip.tif"), COMPRESSION_ADOBE_DEFLATE, HUGE_SIDE);
	writeHugeJPEG(dir.path("baseline.jpg"), false);
	writeHugeJPEG(dir.path("progressive.jpg"), true);
	{
		// A ZIP-compressed EXR of 32 rows whose data window then claims 16384 rows.
		const std::string p = dir.path("zip.exr");
		std::vector<Imf::Rgba> px((size_t)HUGE_SIDE * 32, Imf::Rgba(0.5f, 0.25f, 1.f, 1.f));
		{
			Imf::RgbaOutputFile out(
			    p.c_str(),
			    Imf::Header(HUGE_SIDE, 32, 1.f, Imath::V2f(0, 0), 1.f, Imf::INCREASING_Y, Imf::ZIP_COMPRESSION),
			    Imf::WRITE_RGBA);
			out.setFrameBuffer(px.data(), 1, HUGE_SIDE);
			out.writePixels(32);
		}
		std::vector<unsigned char> b = readBytes(p);
		// The length is given because the key contains zero bytes, at which a plain C string would
		// stop: 10 + 1 + 5 + 1 = 17.
		const std::string key("dataWindow\0box2i\0", 17);
		const auto at = std::search(b.begin(), b.end(), key.begin(), key.end());
		ASSERT_NE(at, b.end());
		// After the key come the 4-byte attribute size and then xMin, yMin, xMax and yMax of 4
		// bytes each, which puts yMax 12 bytes into the value.
		const size_t ymax = (size_t)(at - b.begin()) + key.size() + 4 + 12;
		// The window includes its last row, so 16384 rows end at 16383.
		const uint32_t v = HUGE_SIDE - 1;
		std::memcpy(&b[ymax], &v, 4);
		writeBytes(p, b);
	}
	for(const char* name :
	    {"lzw_strips.tif", "lzw_one_strip.tif", "deflate_one_strip.tif", "baseline.jpg", "progressive.jpg", "zip.exr"})
	{
		SCOPED_TRACE(name);
		// Below 64 KB the allowance in expectRefusedCheaply stays under 16 + 4 = 20 MB, far from
		// the size the headers claim.
		EXPECT_LT(std::filesystem::file_size(dir.path(name)), 64u << 10);
		expectRefusedCheaply(dir.path(name));
	}
}

TEST(DecoderMemory, AllocationFailureIsAnImFormatExcep)
{
	if(TAVRIN_TEST_ASAN)
		GTEST_SKIP() << "needs an address-space limit, which AddressSanitizer's reservations defeat";
	// 1024 Deflate strips of 16 rows, all holding the same few hundred bytes: 768 MB of pixels.
	ScratchDir dir;
	const std::string path = dir.path("repeated_strips.tif");
	std::vector<unsigned char> raw((size_t)HUGE_SIDE * 3 * 16, 0x21);
	std::vector<unsigned char> packed(compressBound((uLong)raw.size()));
	// Holds the buffer size going into compress2 and the compressed size coming out.
	uLongf packed_size = (uLongf)packed.size();
	ASSERT_EQ(compress2(packed.data(), &packed_size, raw.data(), (uLong)raw.size(), 9), Z_OK);
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	ASSERT_NE(tif, nullptr);
	TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, HUGE_SIDE);
	TIFFSetField(tif, TIFFTAG_IMAGELENGTH, HUGE_SIDE);
	TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
	TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
	TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
	TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
	TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
	TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
	// Stores the same compressed bytes as each of the 1024 strips. No strip is absent, so the file
	// cannot be refused as truncated and the decoder has to meet the address-space limit.
	for(uint32_t s = 0; s < HUGE_SIDE / 16; ++s)
		ASSERT_GE(TIFFWriteRawStrip(tif, s, packed.data(), (tmsize_t)packed_size), 0);
	TIFFClose(tif);
	// Called directly because only the refusal and its message matter here, not the peak memory.
	const Outcome o = decodeLimited(path);
	EXPECT_TRUE(o.refused) << o.message;
	EXPECT_EQ(o.message, "Out of memory reading file '" + path + "'.");
}
