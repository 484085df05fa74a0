#include "graphics/TIFFDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/RowBuffer.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Per-file handlers: the latest error message is kept for the exception, warnings are dropped.
// Whether a message refuses the file is decided by the failed call, not by the message (libtiff
// reports some recoverable faults at error level). The handlers run inside libtiff, so they only
// write into this fixed buffer.
struct TiffMessages
{
	char last_error[512] = "";
};

int tiffError(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap)
{
	TiffMessages* m = (TiffMessages*)user_data;
	char buf[400];
	std::vsnprintf(buf, sizeof(buf), fmt, ap);
	std::snprintf(m->last_error, sizeof(m->last_error), "%s%s%s", module ? module : "", module ? ": " : "", buf);
	return 1; // handled: the global handler is not called
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
	return 1;
}

enum class ColourModel
{
	Grey,
	RGB,
	Palette,
	CMYK
};

// How the decoded samples of a file make the picture.
struct Layout
{
	uint32_t width = 0, height = 0;
	uint16_t spp = 1;            // samples per pixel kept in the sample raster: colour, then alpha
	uint16_t file_spp = 1;       // samples per pixel in the file
	uint16_t colour_samples = 1; // 1 grey or palette, 3 RGB, 4 CMYK
	ColourModel model = ColourModel::Grey;
	int alpha = -1;          // sample index of the alpha channel, or -1
	bool associated = false; // colour premultiplied by alpha
	bool bytes_out = false;  // a float raster that gives an 8-bit picture (wide integer samples)
	uint16_t orientation = ORIENTATION_TOPLEFT;
	std::vector<unsigned char> palette; // 3 bytes per entry
};

// Where file pixel (fx, fy) goes in the upright picture, for the TIFF orientations 1 to 8
// (5 to 8 transpose: the upright picture is height x width).
struct Orienter
{
	uint32_t w, h;
	uint16_t o;
	bool transposed() const { return o >= 5; }
	uint32_t outWidth() const { return transposed() ? h : w; }
	uint32_t outHeight() const { return transposed() ? w : h; }
	size_t index(uint32_t fx, uint32_t fy) const
	{
		uint32_t x, y;
		switch(o)
		{
		case ORIENTATION_TOPRIGHT:
			x = w - 1 - fx, y = fy;
			break;
		case ORIENTATION_BOTRIGHT:
			x = w - 1 - fx, y = h - 1 - fy;
			break;
		case ORIENTATION_BOTLEFT:
			x = fx, y = h - 1 - fy;
			break;
		case ORIENTATION_LEFTTOP:
			x = fy, y = fx;
			break;
		case ORIENTATION_RIGHTTOP:
			x = h - 1 - fy, y = fx;
			break;
		case ORIENTATION_RIGHTBOT:
			x = h - 1 - fy, y = w - 1 - fx;
			break;
		case ORIENTATION_LEFTBOT:
			x = fy, y = w - 1 - fx;
			break;
		default:
			x = fx, y = fy;
		}
		return (size_t)y * outWidth() + x;
	}
};

// Turns packed rows of raw samples into 8-bit samples (integer formats) or floats, one row at a time.
class SampleUnpacker
{
public:
	SampleUnpacker(uint16_t bps_, bool is_signed_, bool is_float_, bool invert_, bool raw_index)
	    : bps(bps_)
	    , is_signed(is_signed_)
	    , is_float(is_float_)
	    , invert(invert_)
	{
		if(!is_float && bps <= 16)
		{
			// Raw bits -> byte: signed values offset by half the range, then scaled to 0..255.
			const uint32_t n = (uint32_t)1 << bps, max = n - 1;
			lut.resize(n);
			for(uint32_t raw = 0; raw < n; ++raw)
			{
				const uint32_t u = is_signed ? (raw ^ (n >> 1)) : raw;
				uint32_t v = raw_index ? raw : (uint32_t)(((uint64_t)u * 255 + max / 2) / max);
				if(invert)
					v = 255 - v;
				lut[raw] = (unsigned char)v;
			}
			identity = bps == 8 && !is_signed && !invert;
		}
	}

	// Samples [0, keep) of each of n pixels of spp_in samples in a packed row, to dst, out_spp apart.
	void toBytes(const unsigned char* src, size_t n, unsigned int spp_in, unsigned int keep, unsigned char* dst,
	             unsigned int out_spp) const
	{
		switch(bps)
		{
		case 8:
			if(identity && spp_in == keep && out_spp == keep)
				std::memcpy(dst, src, n * keep);
			else
				pick(n, spp_in, keep, dst, out_spp, [&](size_t i) { return lut[src[i]]; });
			return;
		case 16:
			pick(n, spp_in, keep, dst, out_spp,
			     [&](size_t i)
			     {
				     uint16_t v;
				     std::memcpy(&v, src + 2 * i, 2);
				     return lut[v];
			     });
			return;
		case 32:
			pick(n, spp_in, keep, dst, out_spp,
			     [&](size_t i)
			     {
				     uint32_t v;
				     std::memcpy(&v, src + 4 * i, 4);
				     if(is_signed)
					     v ^= 0x80000000u;
				     const unsigned char b = (unsigned char)(((uint64_t)v * 255 + 0x7FFFFFFFu) / 0xFFFFFFFFu);
				     return invert ? (unsigned char)(255 - b) : b;
			     });
			return;
		default:
			pick(n, spp_in, keep, dst, out_spp, [&](size_t i) { return lut[packedSample(src, i)]; });
		}
	}

	// Floating-point samples as they are; integer samples scaled to [0, 1] at full precision.
	void toFloats(const unsigned char* src, size_t n, unsigned int spp_in, unsigned int keep, float* dst,
	              unsigned int out_spp) const
	{
		if(!is_float)
		{
			const double max = (double)(((uint64_t)1 << bps) - 1);
			const uint32_t sign = (uint32_t)1 << (bps - 1);
			pick(n, spp_in, keep, dst, out_spp,
			     [&](size_t i)
			     {
				     uint32_t v;
				     uint16_t v16;
				     switch(bps)
				     {
				     case 8:
					     v = src[i];
					     break;
				     case 16:
					     std::memcpy(&v16, src + 2 * i, 2);
					     v = v16;
					     break;
				     case 32:
					     std::memcpy(&v, src + 4 * i, 4);
					     break;
				     default:
					     v = packedSample(src, i);
				     }
				     if(is_signed)
					     v ^= sign;
				     const float f = (float)(v / max);
				     return invert ? 1.f - f : f;
			     });
			return;
		}
		pick(n, spp_in, keep, dst, out_spp,
		     [&](size_t i)
		     {
			     float v;
			     std::memcpy(&v, src + 4 * i, 4);
			     return invert ? 1.f - v : v;
		     });
	}

private:
	// Sample i of a row packed from the most significant bit (sizes that are not 8, 16 or 32 bits); a
	// sample spans at most 3 bytes.
	uint32_t packedSample(const unsigned char* src, size_t i) const
	{
		const uint64_t bit = (uint64_t)i * bps;
		const unsigned char* p = src + bit / 8;
		const unsigned int skip = (unsigned int)(bit % 8), bytes = (skip + bps + 7) / 8;
		uint32_t acc = 0;
		for(unsigned int k = 0; k < bytes; ++k)
			acc = (acc << 8) | p[k];
		return (acc >> (bytes * 8 - skip - bps)) & (((uint32_t)1 << bps) - 1);
	}

	template <class T, class Get>
	static void pick(size_t n, unsigned int spp_in, unsigned int keep, T* dst, unsigned int out_spp, Get get)
	{
		for(size_t p = 0; p < n; ++p)
			for(unsigned int k = 0; k < keep; ++k)
				dst[p * out_spp + k] = get(p * spp_in + k);
	}

	uint16_t bps;
	bool is_signed, is_float, invert;
	bool identity = false; // 8-bit samples that map to themselves
	std::vector<unsigned char> lut;
};

// The sample raster: width x height pixels of spp samples (bytes, or floats stored in the bytes).
struct SampleRaster
{
	// Compressed files rarely hold more than 32 bytes of samples per byte.
	SampleRaster(const Layout& l, bool is_float_, uint64_t file_size)
	    : is_float(is_float_)
	    , rows(l.width * (size_t)l.spp * (is_float_ ? 4 : 1), l.height,
	           (size_t)std::min<uint64_t>(file_size * 32, (uint64_t)1 << 30))
	{
	}
	bool is_float;
	RowBuffer rows;
};

// Samples [0, keep) of n pixels of spp_in samples from a packed row into the raster row, starting at
// sample index first and out_spp samples apart.
void unpackInto(const SampleUnpacker& u, bool is_float, const unsigned char* src, size_t n, unsigned int spp_in,
                unsigned int keep, unsigned char* row, size_t first, unsigned int out_spp)
{
	if(is_float)
		u.toFloats(src, n, spp_in, keep, (float*)(void*)row + first, out_spp);
	else
		u.toBytes(src, n, spp_in, keep, row + first, out_spp);
}

// Straight 8-bit colour of one pixel's samples.
inline void composeByte(const Layout& l, const unsigned char* s, unsigned char* out, unsigned int out_ch)
{
	unsigned int v[4] = {0, 0, 0, 0};
	for(unsigned int i = 0; i < l.colour_samples; ++i)
		v[i] = s[i];
	if(l.associated)
	{
		const unsigned int a = s[l.alpha];
		for(unsigned int i = 0; i < l.colour_samples; ++i)
			v[i] = a == 0 ? 0 : std::min(255u, (v[i] * 255 + a / 2) / a);
	}
	switch(l.model)
	{
	case ColourModel::Grey:
		out[0] = (unsigned char)v[0];
		if(out_ch == 3)
			out[1] = out[2] = out[0];
		return;
	case ColourModel::RGB:
		out[0] = (unsigned char)v[0], out[1] = (unsigned char)v[1], out[2] = (unsigned char)v[2];
		return;
	case ColourModel::Palette:
		std::memcpy(out, &l.palette[(size_t)s[0] * 3], 3);
		return;
	case ColourModel::CMYK:
		for(unsigned int i = 0; i < 3; ++i)
			out[i] = (unsigned char)(((255 - v[i]) * (255 - v[3]) + 127) / 255);
		return;
	}
}

inline Colour3<float> composeFloat(const Layout& l, const float* s)
{
	float v[4];
	for(unsigned int i = 0; i < l.colour_samples; ++i)
		v[i] = s[i];
	if(l.associated)
	{
		const float a = s[l.alpha];
		for(unsigned int i = 0; i < l.colour_samples; ++i)
			v[i] = a > 0 ? v[i] / a : 0.f;
	}
	switch(l.model)
	{
	case ColourModel::Grey:
		return Colour3<float>(v[0]);
	case ColourModel::CMYK:
		return Colour3<float>((1 - v[0]) * (1 - v[3]), (1 - v[1]) * (1 - v[3]), (1 - v[2]) * (1 - v[3]));
	default:
		return Colour3<float>(v[0], v[1], v[2]);
	}
}

// The upright picture from the sample raster.
Reference<Map2D> makePicture(const Layout& l, SampleRaster& raster)
{
	const Orienter orient{l.width, l.height, l.orientation};
	const unsigned int out_ch = l.model == ColourModel::Grey ? 1 : 3;
	if(raster.is_float)
	{
		const std::vector<unsigned char> bytes = raster.rows.takeAll();
		// Each upright pixel's colour goes to out(index, colour).
		const auto compose = [&](auto&& out)
		{
			std::vector<float> px(l.spp);
			for(uint32_t fy = 0; fy < l.height; ++fy)
				for(uint32_t fx = 0; fx < l.width; ++fx)
				{
					std::memcpy(px.data(), &bytes[((size_t)fy * l.width + fx) * l.spp * 4], l.spp * 4);
					out(orient.index(fx, fy), composeFloat(l, px.data()));
				}
		};
		if(l.bytes_out)
		{
			Bitmap bitmap(orient.outWidth(), orient.outHeight(), out_ch, nullptr);
			unsigned char* data = bitmap.getData();
			compose(
			    [&](size_t i, const Colour3<float>& c)
			    {
				    const float v[3] = {c.r, c.g, c.b};
				    for(unsigned int k = 0; k < out_ch; ++k)
					    data[i * out_ch + k] = (unsigned char)std::lround(std::clamp(v[k], 0.f, 1.f) * 255.f);
			    });
			return Reference<Map2D>(new ByteTexture(bitmap));
		}
		Reference<Image> image(new Image(orient.outWidth(), orient.outHeight()));
		Colour3<float>* out = image->getData();
		compose([&](size_t i, const Colour3<float>& c) { out[i] = c; });
		return image;
	}
	const bool as_is = l.spp == out_ch && l.orientation == ORIENTATION_TOPLEFT && l.alpha < 0 &&
	                   (l.model == ColourModel::Grey || l.model == ColourModel::RGB);
	std::vector<unsigned char> bytes = raster.rows.takeAll();
	if(as_is)
	{
		Bitmap bitmap(l.width, l.height, out_ch, std::move(bytes));
		return Reference<Map2D>(new ByteTexture(bitmap));
	}
	std::vector<unsigned char> out((size_t)l.width * l.height * out_ch);
	for(uint32_t fy = 0; fy < l.height; ++fy)
	{
		const unsigned char* s = &bytes[(size_t)fy * l.width * l.spp];
		for(uint32_t fx = 0; fx < l.width; ++fx, s += l.spp)
			composeByte(l, s, &out[orient.index(fx, fy) * out_ch], out_ch);
	}
	bytes = std::vector<unsigned char>();
	Bitmap bitmap(orient.outWidth(), orient.outHeight(), out_ch, std::move(out));
	return Reference<Map2D>(new ByteTexture(bitmap));
}

struct RGBAImageGuard
{
	TIFFRGBAImage* img;
	~RGBAImageGuard() { TIFFRGBAImageEnd(img); }
};

class Reader
{
public:
	Reader(const std::string& path_, TIFF* tif_, TiffMessages& messages_, uint64_t file_size_)
	    : path(path_)
	    , tif(tif_)
	    , messages(messages_)
	    , file_size(file_size_)
	{
	}

	ImFormatExcep fail(const std::string& what) const
	{
		return ImFormatExcep("Error reading TIFF file '" + path +
		                     "': " + (messages.last_error[0] ? std::string(messages.last_error) : what) + ".");
	}
	ImFormatExcep unsupported(const std::string& what) const
	{
		return ImFormatExcep("Unsupported TIFF format in '" + path + "': " + what + ".");
	}

	Reference<Map2D> read()
	{
		uint32_t w = 0, h = 0;
		if(!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
			throw fail("missing image size");
		ImFormatDecoder::checkDimensions(w, h, path);
		uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
		         compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
		TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
		TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
		TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
		TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
		TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
		TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
		if(!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
			photometric = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
		if(orientation < 1 || orientation > 8)
			orientation = ORIENTATION_TOPLEFT;
		uint16_t extra_count = 0;
		uint16_t* extra_types = nullptr;
		TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra_types);

		if(photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG)
		{
			// libjpeg converts to RGB.
			TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
			photometric = PHOTOMETRIC_RGB;
		}

		Layout l;
		l.width = w;
		l.height = h;
		l.spp = l.file_spp = spp;
		l.orientation = orientation;
		switch(photometric)
		{
		case PHOTOMETRIC_MINISWHITE:
		case PHOTOMETRIC_MINISBLACK:
			l.model = ColourModel::Grey;
			l.colour_samples = 1;
			break;
		case PHOTOMETRIC_RGB:
			l.model = ColourModel::RGB;
			l.colour_samples = 3;
			break;
		case PHOTOMETRIC_PALETTE:
			l.model = ColourModel::Palette;
			l.colour_samples = 1;
			break;
		case PHOTOMETRIC_SEPARATED:
		{
			uint16_t inkset = INKSET_CMYK;
			TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
			if(inkset != INKSET_CMYK || spp < 4 + extra_count)
				throw unsupported("separated samples other than CMYK");
			l.model = ColourModel::CMYK;
			l.colour_samples = 4;
			break;
		}
		default:
			return readThroughRGBA(l);
		}
		if(spp < l.colour_samples)
			throw unsupported(std::to_string(spp) + " samples per pixel for its colour model");
		if(spp > l.colour_samples && extra_count > 0 &&
		   (extra_types[0] == EXTRASAMPLE_ASSOCALPHA || extra_types[0] == EXTRASAMPLE_UNASSALPHA))
		{
			l.alpha = l.colour_samples;
			l.associated = extra_types[0] == EXTRASAMPLE_ASSOCALPHA;
		}
		// Other extra samples are not kept.
		l.spp = (uint16_t)(l.colour_samples + (l.alpha >= 0 ? 1 : 0));

		const bool is_float = format == SAMPLEFORMAT_IEEEFP;
		const bool is_signed = format == SAMPLEFORMAT_INT;
		if(is_float ? bps != 32 : !((bps >= 1 && bps <= 16) || bps == 32))
			throw unsupported(std::to_string(bps) + "-bit " + (is_float ? "floating-point" : "integer") + " samples");
		if(format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_INT && format != SAMPLEFORMAT_IEEEFP &&
		   format != SAMPLEFORMAT_VOID)
			throw unsupported("sample format " + std::to_string(format));
		if(l.model == ColourModel::Palette)
		{
			if(is_float || is_signed || bps > 8)
				throw unsupported("palette indices of " + std::to_string(bps) + " bits");
			readPalette(l, bps);
		}
		const SampleUnpacker unpack(bps, is_signed, is_float, photometric == PHOTOMETRIC_MINISWHITE,
		                            l.model == ColourModel::Palette);
		// Colour premultiplied in more than 8 bits is divided by its alpha before it is reduced to 8
		// bits: reduced first, small alpha values would leave almost nothing of the colour.
		l.bytes_out = !is_float && l.associated && bps > 8;
		SampleRaster raster(l, is_float || l.bytes_out, file_size);
		if(TIFFIsTiled(tif))
			readTiles(l, bps, planar == PLANARCONFIG_SEPARATE, unpack, raster);
		else
			readStrips(l, bps, planar == PLANARCONFIG_SEPARATE, unpack, raster);
		return makePicture(l, raster);
	}

private:
	void readPalette(Layout& l, uint16_t bps)
	{
		uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
		if(!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b))
			throw fail("missing colour map");
		const size_t n = (size_t)1 << bps;
		// Maps written with 8-bit entries instead of 16-bit ones are common.
		bool eight_bit = true;
		for(size_t i = 0; i < n; ++i)
			if(r[i] >= 256 || g[i] >= 256 || b[i] >= 256)
				eight_bit = false;
		l.palette.resize(256 * 3, 0);
		for(size_t i = 0; i < n; ++i)
		{
			const uint16_t c[3] = {r[i], g[i], b[i]};
			for(int k = 0; k < 3; ++k)
				l.palette[i * 3 + k] = (unsigned char)(eight_bit ? c[k] : ((uint32_t)c[k] * 255 + 32767) / 65535);
		}
	}

	// A buffer that is decoded whole (a scan line or a tile) must be within what the file's data could
	// hold, with a factor far beyond any compression of real pictures.
	void checkBuffer(uint64_t bytes, const char* what) const
	{
		if(bytes > ((uint64_t)16 << 20) + file_size * 4096)
			throw ImFormatExcep(std::string(what) + " size in TIFF file '" + path + "' does not match the file size.");
	}

	// Packed bytes of n samples of bps bits.
	static uint64_t packedBytes(uint64_t n, uint16_t bps) { return (n * bps + 7) / 8; }

	void readStrips(const Layout& l, uint16_t bps, bool separate, const SampleUnpacker& unpack, SampleRaster& raster)
	{
		const uint64_t row_samples = separate ? l.width : (uint64_t)l.width * l.file_spp;
		const tmsize_t line = TIFFScanlineSize(tif);
		if(line <= 0 || (uint64_t)line < packedBytes(row_samples, bps))
			throw fail("invalid scan line size");
		checkBuffer((uint64_t)line, "Scan line");
		std::vector<unsigned char> buf((size_t)line);
		// Planes of samples that are not kept are not read.
		const uint16_t planes = separate ? l.spp : 1;
		for(uint16_t s = 0; s < planes; ++s)
			for(uint32_t y = 0; y < l.height; ++y)
			{
				messages.last_error[0] = 0;
				if(TIFFReadScanline(tif, buf.data(), y, s) < 0)
					throw fail("failed to read row " + std::to_string(y));
				unsigned char* row = raster.rows.rows(y, 1);
				if(separate)
					unpackInto(unpack, raster.is_float, buf.data(), l.width, 1, 1, row, s, l.spp);
				else
					unpackInto(unpack, raster.is_float, buf.data(), l.width, l.file_spp, l.spp, row, 0, l.spp);
			}
	}

	void readTiles(const Layout& l, uint16_t bps, bool separate, const SampleUnpacker& unpack, SampleRaster& raster)
	{
		uint32_t tw = 0, tl = 0;
		if(!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl) || tw == 0 ||
		   tl == 0)
			throw fail("invalid tile size");
		const tmsize_t tile_size = TIFFTileSize(tif);
		const tmsize_t tile_row = TIFFTileRowSize(tif);
		const uint64_t tile_row_samples = separate ? tw : (uint64_t)tw * l.file_spp;
		if(tile_size <= 0 || tile_row <= 0 || (uint64_t)tile_row < packedBytes(tile_row_samples, bps) ||
		   (uint64_t)tile_size < (uint64_t)tile_row * tl)
			throw fail("invalid tile size");
		checkBuffer((uint64_t)tile_size, "Tile");
		std::vector<unsigned char> tile((size_t)tile_size);
		const uint16_t planes = separate ? l.spp : 1;
		for(uint32_t ty = 0; ty < l.height; ty += tl)
		{
			const uint32_t rows = std::min(tl, l.height - ty);
			raster.rows.rows(ty, rows);
			for(uint16_t s = 0; s < planes; ++s)
				for(uint32_t tx = 0; tx < l.width; tx += tw)
				{
					messages.last_error[0] = 0;
					if(TIFFReadTile(tif, tile.data(), tx, ty, 0, s) < 0)
						throw fail("failed to read the tile at " + std::to_string(tx) + ", " + std::to_string(ty));
					const uint32_t cols = std::min(tw, l.width - tx);
					for(uint32_t r = 0; r < rows; ++r)
						unpackInto(unpack, raster.is_float, tile.data() + (size_t)r * tile_row, cols,
						           separate ? 1 : l.file_spp, separate ? 1 : l.spp, raster.rows.rows(ty + r, 1),
						           (size_t)tx * l.spp + s, l.spp);
				}
		}
	}

	// libtiff's RGBA conversion, band by band, for the photometric interpretations not read directly.
	// Its output is premultiplied by alpha.
	Reference<Map2D> readThroughRGBA(Layout& l)
	{
		char emsg[1024] = "";
		if(!TIFFRGBAImageOK(tif, emsg))
			throw unsupported(emsg);
		TIFFRGBAImage img;
		if(!TIFFRGBAImageBegin(&img, tif, 0, emsg))
			throw unsupported(emsg);
		RGBAImageGuard guard{&img};
		// Ask for the file's own row order (the conversion flips but never transposes); the orientation
		// is applied afterwards like for every other file.
		static const uint16_t no_flip[9] = {ORIENTATION_TOPLEFT,  ORIENTATION_TOPLEFT,  ORIENTATION_TOPRIGHT,
		                                    ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT,  ORIENTATION_TOPLEFT,
		                                    ORIENTATION_TOPRIGHT, ORIENTATION_BOTRIGHT, ORIENTATION_BOTLEFT};
		img.req_orientation = no_flip[l.orientation];
		l.spp = l.file_spp = 4;
		l.colour_samples = 3;
		l.model = ColourModel::RGB;
		l.alpha = 3;
		l.associated = true;

		uint32_t band = 0;
		if(TIFFIsTiled(tif))
			TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
		else
			TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
		checkBuffer((uint64_t)l.width * 4, "Scan line");
		const uint32_t max_band = std::max<uint32_t>(1, (uint32_t)(((size_t)16 << 20) / ((size_t)l.width * 4)));
		band = std::clamp<uint32_t>(band, 1, std::min(l.height, max_band));
		std::vector<uint32_t> buf((size_t)l.width * band);
		SampleRaster raster(l, false, file_size);
		for(uint32_t y0 = 0; y0 < l.height; y0 += band)
		{
			const uint32_t n = std::min(band, l.height - y0);
			img.row_offset = (int)y0;
			img.col_offset = 0;
			messages.last_error[0] = 0;
			if(!TIFFRGBAImageGet(&img, buf.data(), l.width, n))
				throw fail("failed to read rows from " + std::to_string(y0));
			unsigned char* out = raster.rows.rows(y0, n);
			for(size_t i = 0; i < (size_t)l.width * n; ++i)
			{
				out[i * 4 + 0] = (unsigned char)TIFFGetR(buf[i]);
				out[i * 4 + 1] = (unsigned char)TIFFGetG(buf[i]);
				out[i * 4 + 2] = (unsigned char)TIFFGetB(buf[i]);
				out[i * 4 + 3] = (unsigned char)TIFFGetA(buf[i]);
			}
		}
		return makePicture(l, raster);
	}

	const std::string& path;
	TIFF* tif;
	TiffMessages& messages; // cleared before each read, so a failure reports its own message
	uint64_t file_size;
};

} // namespace

Reference<Map2D> TIFFDecoder::decode(const std::string& path)
{
	std::error_code ec;
	const uintmax_t file_size = std::filesystem::file_size(path, ec);
	if(ec)
		throw ImFormatExcep("Failed to open file '" + path + "' for reading.");

	TiffMessages messages;
	std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
	if(!opts)
		throw ImFormatExcep("Failed to create TIFF reader for '" + path + "'.");
	TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &messages);
	TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, &messages);
	// No single allocation inside libtiff may exceed 256 MB.
	TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), (tmsize_t)256 << 20);

	std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(path.c_str(), "r", opts.get()), &TIFFClose);
	Reader reader(path, tif.get(), messages, file_size);
	if(!tif)
		throw reader.fail("not a readable TIFF file");
	try
	{
		return reader.read();
	}
	catch(const std::bad_alloc&)
	{
		throw ImFormatDecoder::outOfMemory(path);
	}
}
