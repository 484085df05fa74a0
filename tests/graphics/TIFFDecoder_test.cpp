/*
 * Writes pictures to a scratch directory in many TIFF encodings, decodes them and compares the
 * result with what an ordinary encoding of the same picture gives. A spec describes the file
 * layout, a callback supplies the raw bits of each stored sample, and the writer packs them into
 * strips or tiles through libtiff. Integer files are compared byte by byte with an 8-bit RGB twin
 * or with known pixels, float files with an EXR twin. Layouts the generic writer cannot produce,
 * such as subsampled chroma or a damaged directory, are built by hand inside their tests.
 */
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"

#include "GraphicsTestUtils.h"
#include "PictureFixtures.h"

#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>

using namespace graphics_test;

namespace
{

// Odd, unequal sides reach the partial cases: 5 rows make strips of 2, 2 and 1, and a 12-bit RGB
// row is 7 * 3 * 12 = 252 bits, so it ends in the middle of a byte. A missed exchange of width and
// height also changes the size.
const uint32_t W = 7, H = 5;

// The upright 8-bit RGB picture every variant encodes.
unsigned char sample(uint32_t x, uint32_t y, int ch)
{
	return ch == 0 ? patternR(x, y) : ch == 1 ? patternG(x, y) : patternB(x, y);
}

// Layout of one test file. The defaults describe the plain twin, so a test sets just the fields in
// which its variant differs.
struct TiffSpec
{
	// Size as stored in the file; for orientations 5 to 8 it is the upright size with the sides
	// exchanged.
	uint32_t w = W, h = H;
	uint16_t spp = 3, bps = 8, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_RGB;
	// A predictor of 0 leaves the tag unwritten.
	uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT, predictor = 0;
	uint16_t planar = PLANARCONFIG_CONTIG;
	// These samples are counted in spp as well: RGB with one alpha needs spp = 4 and one entry
	// here.
	std::vector<uint16_t> extra; // extra sample types
	uint32_t tile = 0;           // tile side; 0 writes strips
	uint32_t rows_per_strip = 2;
};

// Packs the values of one row (or plane row), bps bits each, most significant bit first for the
// sizes that are not whole bytes and in native order for 16 and 32 bits (libtiff swaps as needed).
std::vector<unsigned char> packRow(const std::vector<uint64_t>& v, uint16_t bps)
{
	std::vector<unsigned char> out;
	if(bps == 8 || bps == 16 || bps == 32)
	{
		for(uint64_t x : v)
		{
			const size_t at = out.size();
			out.resize(at + bps / 8);
			if(bps == 8)
				out[at] = (unsigned char)x;
			else if(bps == 16)
			{
				const uint16_t s = (uint16_t)x;
				std::memcpy(&out[at], &s, 2);
			}
			else
			{
				const uint32_t s = (uint32_t)x;
				std::memcpy(&out[at], &s, 4);
			}
		}
		return out;
	}
	// Values enter the accumulator at the low end and whole bytes leave from the top of the
	// pending bits. With 12 bits, 0xABC gives AB and keeps 4 bits; 0xDEF then gives CD and EF.
	// Fewer than 8 bits are pending between values, so older bits shifted up in the accumulator do
	// no harm.
	uint64_t acc = 0;
	unsigned int bits = 0;
	for(uint64_t x : v)
	{
		// The mask drops bits above bps, which would otherwise spill into the preceding value.
		acc = (acc << bps) | (x & ((1u << bps) - 1));
		bits += bps;
		while(bits >= 8)
		{
			out.push_back((unsigned char)(acc >> (bits - 8)));
			bits -= 8;
		}
	}
	// Fills the last byte with zeros on the right, because a TIFF row starts on a byte boundary: a
	// lone 0xABC becomes AB C0.
	if(bits > 0)
		out.push_back((unsigned char)(acc << (8 - bits)));
	return out;
}

// Writes a TIFF whose sample s of file pixel (x, y) is value(x, y, s) (raw bits).
void writeTiff(const std::string& path, const TiffSpec& s,
               const std::function<uint64_t(uint32_t, uint32_t, int)>& value,
               const std::function<void(TIFF*)>& extra_tags = {})
{
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	if(!tif)
		throw std::runtime_error("cannot write " + path);
	TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.w);
	TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.h);
	TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.spp);
	TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bps);
	TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.format);
	TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
	TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.planar);
	TIFFSetField(tif, TIFFTAG_ORIENTATION, s.orientation);
	// The compression comes before the predictor and the caller's extra tags, since libtiff knows
	// codec tags such as PREDICTOR or JPEGQUALITY only once that codec is chosen.
	TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
	if(s.predictor)
		TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
	if(!s.extra.empty())
		TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, (uint16_t)s.extra.size(), s.extra.data());
	if(extra_tags)
		extra_tags(tif);
	const bool separate = s.planar == PLANARCONFIG_SEPARATE;
	const int planes = separate ? s.spp : 1;
	// Builds n pixels of a stored row from column x0: interleaved samples for contiguous files,
	// one sample per pixel for separate planes. Positions outside the picture give 0 without
	// calling value, so callbacks see valid coordinates only; a 16 pixel tile over the 7 x 5
	// picture is padded this way.
	const auto rowValues = [&](uint32_t y, int plane, uint32_t x0, uint32_t n)
	{
		std::vector<uint64_t> v;
		for(uint32_t x = x0; x < x0 + n; ++x)
			for(int k = 0; k < (separate ? 1 : s.spp); ++k)
				v.push_back(x < s.w && y < s.h ? value(x, y, separate ? plane : k) : 0);
		return v;
	};
	if(s.tile)
	{
		// TIFF tile sides must be multiples of 16.
		TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile);
		TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile);
		for(int p = 0; p < planes; ++p)
			for(uint32_t ty = 0; ty < s.h; ty += s.tile)
				for(uint32_t tx = 0; tx < s.w; tx += s.tile)
				{
					std::vector<unsigned char> buf;
					for(uint32_t r = 0; r < s.tile; ++r)
					{
						const std::vector<unsigned char> row = packRow(rowValues(ty + r, p, tx, s.tile), s.bps);
						buf.insert(buf.end(), row.begin(), row.end());
					}
					// Makes the buffer exactly as long as libtiff expects for a tile. For 16-bit
					// RGB that is 16 rows of 96 bytes, 1536 in all.
					buf.resize((size_t)TIFFTileSize(tif), 0);
					if(TIFFWriteTile(tif, buf.data(), tx, ty, 0, (uint16_t)p) < 0)
						throw std::runtime_error("tile write failed");
				}
	}
	else
	{
		TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
		// The plane loop is the outer one because libtiff stores the strips of separate planes one
		// plane after the other.
		for(int p = 0; p < planes; ++p)
			for(uint32_t y = 0; y < s.h; ++y)
			{
				std::vector<unsigned char> row = packRow(rowValues(y, p, 0, s.w), s.bps);
				if(TIFFWriteScanline(tif, row.data(), y, (uint16_t)p) < 0)
					throw std::runtime_error("scan line write failed");
			}
	}
	// Closing writes the directory, so a test may decode the file only after this.
	TIFFClose(tif);
}

// The 8-bit RGB twin of every variant.
void writeTwin(const std::string& path)
{
	writeTiff(path, TiffSpec(), [](uint32_t x, uint32_t y, int k) { return sample(x, y, k); });
}

// Returns a copy, so a caller can pass the map of a temporary Reference and keep the bytes after
// that is gone. A picture decoded to anything but a byte texture throws, which fails the test.
std::vector<unsigned char> texels(const Map2D& m)
{
	const ByteTexture* t = dynamic_cast<const ByteTexture*>(&m);
	if(!t)
		throw std::runtime_error("not a byte texture");
	const Bitmap& b = t->getBitmap();
	return std::vector<unsigned char>(b.getData(), b.getData() + b.getByteSize());
}

void expectNear(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want, int tolerance)
{
	// The sizes must agree before the loop indexes both vectors. ASSERT leaves this helper only;
	// the calling test goes on with its next variant.
	ASSERT_EQ(got.size(), want.size());
	for(size_t i = 0; i < got.size(); ++i)
		ASSERT_LE(std::abs((int)got[i] - (int)want[i]), tolerance) << "byte " << i;
}

// Spreads 0 to 255 over the full range of the given depth, rounded to nearest. For 16 bits that is
// exactly v * 257; for 12 bits 128 becomes (128 * 4095 + 127) / 255 = 2056. The product of a byte
// and a 32-bit maximum fits in 64 bits.
uint64_t scaled(unsigned char v, unsigned int bits)
{
	const uint64_t max = (bits == 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1);
	return (v * max + 127) / 255;
}

} // namespace

TEST(TIFFDecoder, IntegerVariantsMatchTheirEightBitTwin)
{
	ScratchDir dir;
	writeTwin(dir.path("twin.tif"));
	const std::vector<unsigned char> want = texels(*ImFormatDecoder::decodeImage(dir.path("twin.tif")));
	const auto rgb = [](unsigned int bits)
	{ return [bits](uint32_t x, uint32_t y, int k) { return scaled(sample(x, y, k), bits); }; };
	struct Case
	{
		const char* name;
		TiffSpec spec;
		std::function<uint64_t(uint32_t, uint32_t, int)> value;
		int tolerance;
	};
	TiffSpec s12, s16, s32, i8, i16, tiled16, planes16, lzw12, una, cmyk8, cmyk16, cmyk_jpeg, ycbcr_jpeg;
	s12.bps = 12;
	s16.bps = 16;
	s32.bps = 32;
	i8.format = i16.format = SAMPLEFORMAT_INT;
	i16.bps = 16;
	tiled16.bps = 16;
	// One 16 x 16 tile covers the whole picture, so most of it is padding that must not reach the
	// result.
	tiled16.tile = 16;
	planes16.bps = 16;
	planes16.planar = PLANARCONFIG_SEPARATE;
	lzw12.bps = 12;
	lzw12.compression = COMPRESSION_LZW;
	una.spp = 4;
	una.extra = {EXTRASAMPLE_UNASSALPHA};
	cmyk8.spp = cmyk16.spp = cmyk_jpeg.spp = 4;
	cmyk8.photometric = cmyk16.photometric = cmyk_jpeg.photometric = PHOTOMETRIC_SEPARATED;
	cmyk16.bps = 16;
	cmyk_jpeg.compression = ycbcr_jpeg.compression = COMPRESSION_JPEG;
	ycbcr_jpeg.photometric = PHOTOMETRIC_YCBCR;
	// JPEG strips need a height that is a multiple of 8 unless one strip holds the picture; 16
	// rows satisfy both.
	cmyk_jpeg.rows_per_strip = ycbcr_jpeg.rows_per_strip = 16;
	// Signed samples are offset by half their range: -128 is 0 and 127 is 255.
	const auto signed8 = [](uint32_t x, uint32_t y, int k)
	{ return (uint64_t)(uint8_t)(int8_t)(sample(x, y, k) - 128); };
	// Multiplying by 257 fills 16 bits before the offset: 0 gives -32768 and 255 gives 32767. The
	// cast to uint16_t keeps the sign from spreading into the upper bits of the raw value.
	const auto signed16 = [](uint32_t x, uint32_t y, int k)
	{ return (uint64_t)(uint16_t)(int16_t)(sample(x, y, k) * 257 - 32768); };
	// Stores the complement as ink and no black: a red of 200 becomes a cyan of 55, and reading
	// must turn it back into 200.
	const auto cmyk = [](unsigned int bits)
	{ return [bits](uint32_t x, uint32_t y, int k) { return k == 3 ? 0 : scaled(255 - sample(x, y, k), bits); }; };
	// Lossless encodings must match exactly; the two JPEG variants may differ by 4 levels. The
	// unassociated alpha runs from 0 to 220, and the colour must come back unchanged even where it
	// is 0.
	const std::vector<Case> cases = {
	    {"12-bit", s12, rgb(12), 0},
	    {"16-bit", s16, rgb(16), 0},
	    {"32-bit", s32, rgb(32), 0},
	    {"signed 8-bit", i8, signed8, 0},
	    {"signed 16-bit", i16, signed16, 0},
	    {"tiled 16-bit", tiled16, rgb(16), 0},
	    {"16-bit planes", planes16, rgb(16), 0},
	    {"LZW 12-bit", lzw12, rgb(12), 0},
	    {"unassociated alpha", una,
	     [](uint32_t x, uint32_t y, int k) { return k == 3 ? (uint64_t)(x * 36 + y) : sample(x, y, k); }, 0},
	    {"CMYK", cmyk8, cmyk(8), 0},
	    {"16-bit CMYK", cmyk16, cmyk(16), 0},
	    {"CMYK in JPEG strips", cmyk_jpeg, cmyk(8), 4},
	    {"YCbCr in JPEG strips", ycbcr_jpeg, rgb(8), 4},
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.name);
		const std::string path = dir.path("variant.tif");
		writeTiff(path, c.spec, c.value,
		          [&](TIFF* tif)
		          {
			          if(c.spec.compression == COMPRESSION_JPEG)
				          TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
			          // With this colour mode libtiff takes RGB rows and converts them to YCbCr
			          // itself, which is why this variant uses the plain RGB callback.
			          if(c.spec.photometric == PHOTOMETRIC_YCBCR)
			          {
				          // Full-resolution chroma: the pattern changes from pixel to pixel.
				          TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
				          TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
			          }
		          });
		expectNear(texels(*ImFormatDecoder::decodeImage(path)), want, c.tolerance);
	}
	// Named signed values: the minimum, zero and the maximum.
	TiffSpec grey16;
	grey16.w = 3;
	grey16.h = 1;
	grey16.spp = 1;
	grey16.bps = 16;
	grey16.format = SAMPLEFORMAT_INT;
	grey16.photometric = PHOTOMETRIC_MINISBLACK;
	// After the offset these are 0, 32768 and 65535; dividing by 257 gives 0, 127.5 and 255, and
	// the middle one has to read as 128.
	const int16_t named[3] = {-32768, 0, 32767};
	writeTiff(dir.path("signed.tif"), grey16, [&](uint32_t x, uint32_t, int) { return (uint64_t)(uint16_t)named[x]; });
	EXPECT_EQ(texels(*ImFormatDecoder::decodeImage(dir.path("signed.tif"))), (std::vector<unsigned char>{0, 128, 255}));
}

TEST(TIFFDecoder, AlphaGivesStraightColour)
{
	ScratchDir dir;
	writeTwin(dir.path("twin.tif"));
	const std::vector<unsigned char> want = texels(*ImFormatDecoder::decodeImage(dir.path("twin.tif")));
	const auto alpha = [](uint32_t x, uint32_t y) { return (unsigned int)(255 - 34 * ((x + y) % 6)); }; // 255 .. 85
	for(uint16_t type : {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_ASSOCALPHA})
	{
		SCOPED_TRACE(type);
		TiffSpec s;
		s.spp = 4;
		s.extra = {type};
		writeTiff(dir.path("alpha.tif"), s,
		          [&](uint32_t x, uint32_t y, int k) -> uint64_t
		          {
			          const unsigned int a = alpha(x, y);
			          if(k == 3)
				          return a;
			          // Associated alpha stores colour times alpha, rounded: 200 at alpha 85 is
			          // stored as 67, and 67 * 255 / 85 gives 201, one level off.
			          return type == EXTRASAMPLE_ASSOCALPHA ? (sample(x, y, k) * a + 127) / 255 : sample(x, y, k);
		          });
		const std::vector<unsigned char> got = texels(*ImFormatDecoder::decodeImage(dir.path("alpha.tif")));
		ASSERT_EQ(got.size(), want.size());
		for(size_t i = 0; i < got.size(); ++i)
		{
			// Premultiplied bytes keep the colour to within half a level of 255 / alpha.
			const unsigned int a = alpha((uint32_t)(i / 3 % W), (uint32_t)(i / 3 / W));
			// At alpha 85 this is 127.5 / 85 = 1.5, rounded up to 2; at alpha 255 it is 1.
			// Unassociated colour was never scaled, so it has to match exactly.
			const int tolerance = type == EXTRASAMPLE_ASSOCALPHA ? (int)std::ceil(127.5 / a) : 0;
			ASSERT_LE(std::abs((int)got[i] - (int)want[i]), tolerance) << "byte " << i;
		}
	}
}

// 16-bit colour premultiplied by 16-bit alpha, down to alpha values that are 0 or 1 in 8 bits: the
// straight colour comes back to within one level, from strips, tiles and separate planes.
TEST(TIFFDecoder, SixteenBitAssociatedAlphaGivesStraightColour)
{
	ScratchDir dir;
	writeTwin(dir.path("twin.tif"));
	const std::vector<unsigned char> want = texels(*ImFormatDecoder::decodeImage(dir.path("twin.tif")));
	// Runs from 100 to 63100. The smallest is 0 when cut down to 8 bits, so the division has to
	// use the 16-bit value to recover any colour.
	const auto alpha = [](uint32_t x, uint32_t y) { return (uint64_t)(100 + 9000 * ((x + 2 * y) % 8)); };
	TiffSpec strips, tiles, planes;
	for(TiffSpec* s : {&strips, &tiles, &planes})
	{
		s->spp = 4;
		s->bps = 16;
		s->extra = {EXTRASAMPLE_ASSOCALPHA};
	}
	tiles.tile = 16;
	planes.planar = PLANARCONFIG_SEPARATE;
	const std::pair<const char*, TiffSpec> cases[] = {{"strips", strips}, {"tiles", tiles}, {"planes", planes}};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.first);
		writeTiff(dir.path("alpha16.tif"), c.second,
		          [&](uint32_t x, uint32_t y, int k) -> uint64_t
		          {
			          const uint64_t a = alpha(x, y);
			          // With alpha 100, a colour of 200 is stored as 200 * 257 * 100 / 65535 = 78.
			          // Undoing it gives 51117, which is 199 in 8 bits, hence the tolerance of 1.
			          return k == 3 ? a : (sample(x, y, k) * 257 * a + 32767) / 65535;
		          });
		expectNear(texels(*ImFormatDecoder::decodeImage(dir.path("alpha16.tif"))), want, 1);
	}
}

TEST(TIFFDecoder, EveryOrientationGivesTheUprightPicture)
{
	ScratchDir dir;
	// 8-bit RGB, and a bilevel G4 fax picture (grey, one bit per sample).
	TiffSpec rgb, fax;
	fax.spp = 1;
	fax.bps = 1;
	fax.photometric = PHOTOMETRIC_MINISWHITE;
	fax.compression = COMPRESSION_CCITTFAX4;
	fax.rows_per_strip = 16;
	const struct
	{
		const char* name;
		TiffSpec spec;
		std::function<uint64_t(uint32_t, uint32_t, int)> upright; // sample k of the upright pixel (x, y)
	} encodings[] = {{"RGB", rgb, [](uint32_t x, uint32_t y, int k) -> uint64_t { return sample(x, y, k); }},
	                 {"G4", fax, [](uint32_t x, uint32_t y, int) -> uint64_t { return (x * x + 3 * y) % 5 < 2; }}};
	for(const auto& e : encodings)
	{
		// The twin uses the same encoding with the default top/left orientation, so a difference
		// below can come from the orientation alone.
		writeTiff(dir.path("twin.tif"), e.spec, e.upright);
		const std::vector<unsigned char> want = texels(*ImFormatDecoder::decodeImage(dir.path("twin.tif")));
		// Where the upright pixel shown at (x, y) is stored, for file row 0 and column 0 at the visual
		// top/left (1), top/right (2), bottom/right (3), bottom/left (4), and with rows and columns
		// exchanged: left/top (5), right/top (6), right/bottom (7), left/bottom (8).
		for(uint16_t o = 1; o <= 8; ++o)
		{
			SCOPED_TRACE(std::string(e.name) + ", orientation " + std::to_string(o));
			TiffSpec s = e.spec;
			s.orientation = o;
			// Orientations from 5 on store visual columns as file rows, so the file is 5 wide and
			// 7 high.
			if(o >= 5)
				std::swap(s.w, s.h);
			writeTiff(dir.path("o.tif"), s,
			          [&](uint32_t fx, uint32_t fy, int k)
			          {
				          // The visual position of file pixel (fx, fy).
				          const uint32_t row_to = o >= 5 ? fx : fy, col_to = o >= 5 ? fy : fx;
				          // Orientation 6 as an example: file pixel (0, 0) has row and column 0,
				          // the x flip makes it upright (6, 0), the top right corner. File pixel
				          // (1, 0) becomes (6, 1), so a file row runs down the right side.
				          const bool flip_x = o == 2 || o == 3 || o == 6 || o == 7;
				          const bool flip_y = o == 3 || o == 4 || o == 7 || o == 8;
				          const uint32_t x = flip_x ? W - 1 - col_to : col_to, y = flip_y ? H - 1 - row_to : row_to;
				          return e.upright(x, y, k);
			          });
			Reference<Map2D> m = ImFormatDecoder::decodeImage(dir.path("o.tif"));
			// The byte vector has the same length for 7 x 5 and 5 x 7, so the sides are checked
			// separately.
			EXPECT_EQ(m->getWidth(), W);
			EXPECT_EQ(m->getHeight(), H);
			EXPECT_EQ(texels(*m), want);
		}
	}
}

TEST(TIFFDecoder, FloatSamplesMatchTheirEXRTwin)
{
	ScratchDir dir;
	// Values exact in half precision, some above 1 and below 0.
	const auto value = [](uint32_t x, uint32_t y, int k)
	{ return 0.25f * x - 1.f + 8.f * y * k + (k == 2 ? 100.f : 0.f); };
	std::vector<Imf::Rgba> px;
	for(uint32_t y = 0; y < H; ++y)
		for(uint32_t x = 0; x < W; ++x)
			px.push_back(Imf::Rgba(value(x, y, 0), value(x, y, 1), value(x, y, 2), 1.f));
	{
		// The inner scope closes the EXR file, which completes it before it is decoded.
		Imf::RgbaOutputFile out(dir.path("twin.exr").c_str(), Imf::Header(W, H), Imf::WRITE_RGBA);
		out.setFrameBuffer(px.data(), 1, W);
		out.writePixels(H);
	}
	Reference<Map2D> exr = ImFormatDecoder::decodeImage(dir.path("twin.exr"));
	const Image& want = dynamic_cast<const Image&>(*exr);
	// The writer's callback returns raw bits, so the float's bit pattern is copied instead of its
	// value being converted: 1.0f has to arrive as 0x3F800000, not as 1.
	const auto bits = [&](uint32_t x, uint32_t y, int k)
	{
		const float f = value(x, y, k);
		uint32_t b;
		std::memcpy(&b, &f, 4);
		return (uint64_t)b;
	};
	// The floating-point predictor rearranges and differences the bytes of a row before
	// compression; both settings must decode to the same floats.
	for(uint16_t predictor : {PREDICTOR_NONE, PREDICTOR_FLOATINGPOINT})
	{
		SCOPED_TRACE(predictor);
		TiffSpec s;
		s.bps = 32;
		s.format = SAMPLEFORMAT_IEEEFP;
		s.compression = COMPRESSION_ADOBE_DEFLATE;
		s.predictor = predictor;
		writeTiff(dir.path("float.tif"), s, bits);
		Reference<Map2D> m = ImFormatDecoder::decodeImage(dir.path("float.tif"));
		// A cast of the pointer gives null for another map type, so the assertion reports it
		// instead of an exception.
		const Image* got = dynamic_cast<const Image*>(m.getPointer());
		ASSERT_NE(got, nullptr);
		EXPECT_FALSE(got->takesOnlyUnitIntervalValues());
		ASSERT_EQ(got->getWidth(), W);
		ASSERT_EQ(got->getHeight(), H);
		// Compares bits, not rounded values. The size checks above keep the comparison inside both
		// pictures.
		EXPECT_EQ(0, std::memcmp(got->getData(), want.getData(), want.getByteSize()));
	}
}

TEST(TIFFDecoder, ReadsWellCompressedFaxAndSubsampledYCbCr)
{
	ScratchDir dir;
	// A G4 fax page: white with a black bar, several megapixels in a few KB.
	const uint32_t fw = 3307, fh = 4677;
	TiffSpec fax;
	fax.w = fw;
	fax.h = fh;
	fax.spp = 1;
	fax.bps = 1;
	fax.photometric = PHOTOMETRIC_MINISWHITE;
	fax.compression = COMPRESSION_CCITTFAX4;
	// The whole page is one strip, so the decoder meets the full height in a single compressed
	// block.
	fax.rows_per_strip = fh;
	const auto black = [](uint32_t x, uint32_t y) { return x >= 100 && x < 400 && y >= 1000 && y < 1100; };
	writeTiff(dir.path("fax.tif"), fax, [&](uint32_t x, uint32_t y, int) { return black(x, y) ? 1 : 0; });
	const uintmax_t bytes = std::filesystem::file_size(dir.path("fax.tif"));
	// 3307 * 4677 is 15466839 pixels, so the file has to stay below about 3.8 kB. This makes sure
	// that the test really covers an extreme ratio.
	EXPECT_GT((uint64_t)fw * fh / bytes, 4096u) << "pixels per byte";
	Reference<Map2D> m = ImFormatDecoder::decodeImage(dir.path("fax.tif"));
	ASSERT_EQ(m->getWidth(), fw);
	ASSERT_EQ(m->getHeight(), fh);
	const Bitmap& b = dynamic_cast<const ByteTexture&>(*m).getBitmap();
	ASSERT_EQ(b.getBytesPP(), 1u);
	// Steps of 7 rows and 5 columns check about 443000 pixels instead of 15 million and still
	// cross the bar many times.
	for(uint32_t y = 0; y < fh; y += 7)
		for(uint32_t x = 0; x < fw; x += 5)
			ASSERT_EQ(b.getPixel(x, y)[0], black(x, y) ? 0 : 255) << x << "," << y;

	// Uncompressed YCbCr with 2 x 1 subsampling: each pair of pixels is Y0 Y1 Cb Cr. Stored upright
	// and rotated by 180 degrees (orientation 3), it reads upright.
	const unsigned char colours[3][3] = {{200, 40, 30}, {20, 180, 90}, {60, 70, 220}};
	const uint32_t yw = 6, yh = 2;
	// Both pixels of a horizontal pair get the same colour, so sharing one Cb and Cr between them
	// loses nothing.
	const auto colourAt = [&](uint32_t x, uint32_t y) { return colours[(x / 2 + y) % 3]; };
	std::vector<unsigned char> expect;
	for(uint32_t y = 0; y < yh; ++y)
		for(uint32_t x = 0; x < yw; ++x)
			expect.insert(expect.end(), colourAt(x, y), colourAt(x, y) + 3);
	for(uint16_t orientation : {ORIENTATION_TOPLEFT, ORIENTATION_BOTRIGHT})
	{
		SCOPED_TRACE(orientation);
		TIFF* tif = TIFFOpen(dir.path("ycbcr.tif").c_str(), "w");
		ASSERT_NE(tif, nullptr);
		TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, yw);
		TIFFSetField(tif, TIFFTAG_IMAGELENGTH, yh);
		TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
		TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
		TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
		TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 2, 1);
		TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
		TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
		TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, yh);
		// Each unit is 4 bytes, so a row is 12 bytes and the strip 24. The strip is written in
		// encoded form because writeTiff has one value per sample and pixel and cannot express
		// shared chroma.
		std::vector<unsigned char> units;
		for(uint32_t fy = 0; fy < yh; ++fy)
			for(uint32_t pair = 0; pair < yw / 2; ++pair)
			{
				const bool rotated = orientation == ORIENTATION_BOTRIGHT;
				// When rotated, the first pair of file row 0 takes its colour from upright pixel
				// (5, 1), the last one; without rotation it is pixel (0, 0).
				const unsigned char* c = colourAt(rotated ? yw - 1 - 2 * pair : 2 * pair, rotated ? yh - 1 - fy : fy);
				const double Y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
				// For (200, 40, 30) Y is 86.7, stored as 87, Cb is 96 and Cr is 209. Rounding
				// these three is what the tolerance of 3 below allows for.
				const double Cb = (c[2] - Y) / 1.772 + 128, Cr = (c[0] - Y) / 1.402 + 128;
				const unsigned char yb = (unsigned char)std::lround(Y);
				units.insert(units.end(), {yb, yb, (unsigned char)std::lround(Cb), (unsigned char)std::lround(Cr)});
			}
		ASSERT_GE(TIFFWriteEncodedStrip(tif, 0, units.data(), (tmsize_t)units.size()), 0);
		TIFFClose(tif);
		expectNear(texels(*ImFormatDecoder::decodeImage(dir.path("ycbcr.tif"))), expect, 3);
	}
}

TEST(TIFFDecoder, RefusesUnsupportedSamplesNamingTheFile)
{
	ScratchDir dir;
	const std::string path = dir.path("f64.tif");
	// 64-bit floating point is refused with a clear message.
	TIFF* tif = TIFFOpen(path.c_str(), "w");
	ASSERT_NE(tif, nullptr);
	TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
	TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
	TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
	TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 64);
	TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
	TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
	const double row[2] = {0.5, 2.0};
	TIFFWriteScanline(tif, (void*)row, 0, 0);
	TIFFClose(tif);
	try
	{
		// The call has to throw; if it returns, the next line records the failure.
		ImFormatDecoder::decodeImage(path);
		ADD_FAILURE() << "64-bit float accepted";
	}
	catch(const ImFormatExcep& e)
	{
		// The whole text is compared, so the path, the sample size and the kind of sample must all
		// be named.
		EXPECT_EQ(e.what(), "Unsupported TIFF format in '" + path + "': 64-bit floating-point samples.");
	}
}

TEST(TIFFDecoder, RecoverableLibraryErrorsDoNotRefuseTheFile)
{
	// A hand-made 2 x 2 RGB file with a private tag of data type 0, which libtiff reports at error
	// level ("... TIFF_SETGET_UNDEFINED and thus tag is not read from file") and then ignores.
	const unsigned char pixels[12] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
	struct Entry
	{
		uint16_t tag, type;
		uint32_t count, value;
	};
	// The offsets follow from the layout: 8 bytes of header, a 2 byte entry count, 10 entries of
	// 12 bytes and a 4 byte link put the bit depths at 134. Their three 16-bit values take 6
	// bytes, so the pixels start at 140. A change in the number of entries moves both.
	const uint32_t entries = 10, ifd = 8, bps_at = ifd + 2 + 12 * entries + 4, pixels_at = bps_at + 6;
	// Entries are in ascending tag order, as TIFF requires. The bit depths need 6 bytes and do not
	// fit the 4 byte value field, so that entry holds their offset instead.
	const Entry dir_entries[entries] = {{256, 3, 1, 2},  {257, 3, 1, 2},         {258, 3, 3, bps_at}, {259, 3, 1, 1},
	                                    {262, 3, 1, 2},  {273, 4, 1, pixels_at}, {277, 3, 1, 3},      {278, 3, 1, 2},
	                                    {279, 4, 1, 12}, {65000, 0, 1, 5}};
	std::vector<unsigned char> f = {'I', 'I', 42, 0};
	// Writes the low byte first, matching the II byte order mark: 134 in 4 bytes is 134, 0, 0, 0.
	// A 16-bit value put into the 4 byte field therefore also lies in its first two bytes, where a
	// reader looks for it.
	const auto put = [&](uint32_t v, int bytes)
	{
		for(int i = 0; i < bytes; ++i)
			f.push_back((unsigned char)(v >> (8 * i)));
	};
	put(ifd, 4);
	put(entries, 2);
	for(const Entry& e : dir_entries)
	{
		put(e.tag, 2);
		put(e.type, 2);
		put(e.count, 4);
		put(e.value, 4);
	}
	// A link of 0 ends the chain of directories.
	put(0, 4);
	for(int i = 0; i < 3; ++i)
		put(8, 2);
	f.insert(f.end(), pixels, pixels + 12);
	ScratchDir dir;
	writeBytes(dir.path("private_tag.tif"), f);
	EXPECT_EQ(texels(*ImFormatDecoder::decodeImage(dir.path("private_tag.tif"))),
	          std::vector<unsigned char>(pixels, pixels + 12));
}
