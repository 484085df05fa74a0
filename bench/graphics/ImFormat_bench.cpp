// Picture readers and the PNG writer on a 2048 x 2048 picture. Bytes processed are the decoded
// pixel bytes (3 per pixel; 12 for the float formats).

#include "graphics/Bitmap.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>
#include <unistd.h>

namespace
{

// Divisible by 4, which writeBMP relies on for unpadded rows.
const unsigned int SIZE = 2048;

// A smooth picture with some texture, so that compressed sizes are like real pictures.
Bitmap makePicture()
{
	Bitmap bm(SIZE, SIZE, 3, nullptr);
	for(unsigned int y = 0; y < SIZE; ++y)
		for(unsigned int x = 0; x < SIZE; ++x)
		{
			unsigned char* p = bm.getPixel(x, y);
			// Red is a ramp from 0 to 255 across the 2048 columns, green a slow wave between 28
			// and 228, and blue a fast-changing pattern that is hard to compress.
			p[0] = (unsigned char)(x / 8);
			p[1] = (unsigned char)(128 + 100 * std::sin(x * 0.01 + y * 0.02));
			p[2] = (unsigned char)((x * 7 + y * 13 + ((x * y) % 17)) & 255);
		}
	return bm;
}

// Appends the low n bytes of x, least significant first: 2048 (0x800) in 4 bytes becomes 00 08 00
// 00.
void putLE(std::vector<unsigned char>& v, uint32_t x, int n)
{
	for(int i = 0; i < n; ++i)
		v.push_back((unsigned char)(x >> (8 * i)));
}

void writeFile(const std::string& path, const std::vector<unsigned char>& data)
{
	// The stream is a temporary, so the file is flushed and closed by the end of this statement.
	std::ofstream(path, std::ios::binary).write((const char*)data.data(), (std::streamsize)data.size());
}

// The files, written once into a scratch folder that is removed at exit.
struct Files
{
	std::string dir;
	Bitmap picture;

	Files()
	    : picture(makePicture())
	{
		// mkdtemp replaces the XXXXXX in place, so it needs a writable string. The folder must
		// exist before the writers below run, since path() builds on dir.
		std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin_bench_XXXXXX").string();
		dir = mkdtemp(tmpl.data());
		PNGDecoder::write(picture, {}, path("png"));
		writeJPEG();
		writeTIFF();
		writeBMP();
		writeTGA();
		Image im;
		im.setFromBitmap(picture);
		im.saveTo32BitExr(path("exr"));
		// A plain copy of the image's float memory with no header, so the file holds pixel data
		// alone.
		std::vector<unsigned char> raw(im.getByteSize());
		std::memcpy(raw.data(), im.getData(), raw.size());
		writeFile(path("float"), raw);
	}
	~Files() { std::filesystem::remove_all(dir); }
	std::string path(const std::string& ext) const { return dir + "/picture." + ext; }

	void writeJPEG()
	{
		FILE* f = std::fopen(path("jpg").c_str(), "wb");
		jpeg_compress_struct cinfo;
		jpeg_error_mgr jerr;
		// The error manager has to be in place before jpeg_create_compress, which may already
		// report through it. The standard one ends the process on a fatal error.
		cinfo.err = jpeg_std_error(&jerr);
		jpeg_create_compress(&cinfo);
		jpeg_stdio_dest(&cinfo, f);
		cinfo.image_width = SIZE;
		cinfo.image_height = SIZE;
		cinfo.input_components = 3;
		cinfo.in_color_space = JCS_RGB;
		jpeg_set_defaults(&cinfo);
		jpeg_set_quality(&cinfo, 90, TRUE);
		jpeg_start_compress(&cinfo, TRUE);
		while(cinfo.next_scanline < SIZE)
		{
			// One row is handed over per call, and the library advances next_scanline itself,
			// which is what ends the loop.
			JSAMPROW row = picture.getPixel(0, cinfo.next_scanline);
			jpeg_write_scanlines(&cinfo, &row, 1);
		}
		jpeg_finish_compress(&cinfo);
		jpeg_destroy_compress(&cinfo);
		std::fclose(f);
	}

	void writeTIFF()
	{
		TIFF* tif = TIFFOpen(path("tif").c_str(), "w");
		TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, SIZE);
		TIFFSetField(tif, TIFFTAG_IMAGELENGTH, SIZE);
		TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
		TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
		TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
		TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
		// Strips of 16 rows give 128 separately compressed strips for the 2048 rows.
		TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
		TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
		for(unsigned int y = 0; y < SIZE; ++y)
			TIFFWriteScanline(tif, picture.getPixel(0, y), y, 0);
		TIFFClose(tif);
	}

	void writeBMP()
	{
		std::vector<unsigned char> f = {'B', 'M'};
		const uint32_t pixels = SIZE * SIZE * 3;
		// The pixel data starts after 54 header bytes, 14 for the file header and 40 for the info
		// header, so the file size is 54 + 12582912 = 12582966.
		putLE(f, 54 + pixels, 4);
		putLE(f, 0, 4);
		putLE(f, 54, 4);
		putLE(f, 40, 4);
		putLE(f, SIZE, 4);
		putLE(f, SIZE, 4);
		putLE(f, 1, 2);
		putLE(f, 24, 2);
		for(int i = 0; i < 6; ++i)
			putLE(f, 0, 4);
		for(unsigned int y = 0; y < SIZE; ++y)
			for(unsigned int x = 0; x < SIZE; ++x)
			{
				// A positive height means rows are stored bottom first, so file row 0 is picture
				// row 2047. Pixels are stored blue, green, red. Rows must fill a multiple of 4
				// bytes, and 2048 * 3 = 6144 already does.
				const unsigned char* p = picture.getPixel(x, SIZE - 1 - y);
				f.insert(f.end(), {p[2], p[1], p[0]});
			}
		writeFile(path("bmp"), f);
	}

	void writeTGA()
	{
		// The 2 marks uncompressed true colour. These 12 bytes, two 2-byte sizes, the depth and
		// the descriptor make up the 18-byte header.
		std::vector<unsigned char> f = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
		putLE(f, SIZE, 2);
		putLE(f, SIZE, 2);
		f.push_back(24);
		// This descriptor bit puts the origin at the top left, so rows are written in picture
		// order, unlike the BMP.
		f.push_back(0x20);
		for(unsigned int y = 0; y < SIZE; ++y)
			for(unsigned int x = 0; x < SIZE; ++x)
			{
				const unsigned char* p = picture.getPixel(x, y);
				f.insert(f.end(), {p[2], p[1], p[0]});
			}
		writeFile(path("tga"), f);
	}
};

const Files& files()
{
	// Created on the first call and destroyed at normal program exit, which removes the folder.
	// Both benchmarks call files() before their loops, so writing the files is not timed.
	static const Files f;
	return f;
}

void BM_Decode(benchmark::State& state, const char* ext, int bytes_per_pixel)
{
	const std::string path = files().path(ext);
	for(auto _ : state)
	{
		// Each pass opens and decodes the file afresh, and the reference is dropped at the end of
		// the pass, so reading the file and releasing the picture count too.
		Reference<Map2D> m = ImFormatDecoder::decodeImage(path);
		benchmark::DoNotOptimize(m.getPointer());
	}
	// Counts decoded rather than stored bytes, so formats with the same pixel size compare
	// directly whatever their compression: 12582912 per pass at 3 bytes per pixel.
	state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * bytes_per_pixel);
	state.counters["file_bytes"] = (double)std::filesystem::file_size(path);
}

BENCHMARK_CAPTURE(BM_Decode, png, "png", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, jpeg, "jpg", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, tiff_lzw, "tif", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, bmp, "bmp", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, tga, "tga", 3)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, exr_half, "exr", 12)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, raw_float, "float", 12)->Unit(benchmark::kMillisecond);

void BM_PNGWrite(benchmark::State& state)
{
	// Gives picture.out.png, apart from the picture.png that the decode benchmark reads.
	const std::string path = files().path("out.png");
	const std::map<std::string, std::string> meta = {{"Tavrin version used", "0.1"}, {"samples per pixel", "128"}};
	for(auto _ : state)
		PNGDecoder::write(files().picture, meta, path);
	state.SetBytesProcessed((int64_t)state.iterations() * SIZE * SIZE * 3);
}
BENCHMARK(BM_PNGWrite)->Unit(benchmark::kMillisecond);

} // namespace
