/*
 * Pins down the pixel container: its memory layout, copying, resizing, tone operations, clipped
 * region operations, Bitmap conversion, tiled sampling and EXR output. Many tests start from
 * coordImage, whose pixels encode their own position, so a misplaced pixel shows up as a wrong
 * value. Expected numbers are worked out by hand or recomputed in the test, and failures are
 * checked by exception type and often by message.
 */
#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/Image.h"
#include "graphics/ImageExcep.h"

#include "GraphicsTestUtils.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{

// An image whose pixel (x, y) holds (x, y, 10 * x + y).
Image coordImage(unsigned int w, unsigned int h)
{
	Image im(w, h);
	for(unsigned int y = 0; y < h; ++y)
		for(unsigned int x = 0; x < w; ++x)
			im.setPixel(x, y, Colour3<float>((float)x, (float)y, 10.f * x + y));
	return im;
}

} // namespace

TEST(Image, LayoutIsContiguousRowMajor)
{
	Image im = coordImage(4, 3);
	// Twelve bytes per pixel means three packed floats without padding, which the float indexing
	// here and the EXR strides further down depend on.
	EXPECT_EQ(im.getByteSize(), 4u * 3u * 12u);
	const float* f = (const float*)im.getData();
	// Pixel (2, 1) is index 6: floats 18..20.
	EXPECT_EQ(f[18], 2.f);
	EXPECT_EQ(f[19], 1.f);
	EXPECT_EQ(f[20], 21.f);
	EXPECT_EQ(&im.getPixel(6), &im.getPixel(2u, 1u));
}

TEST(Image, CopyIsDeepAndSharesNoReferenceCount)
{
	Image a = coordImage(3, 2);
	a.incRefCount();
	Image b(a);
	// The count belongs to the object and not to the picture: a stands at 1, its copy starts at 0.
	EXPECT_EQ(b.getRefCount(), 0);
	b.getPixel(0u, 0u).r = 99.f;
	EXPECT_EQ(a.getPixel(0u, 0u).r, 0.f);

	Image c(1, 1);
	// Assigning over a 1 x 1 image has to replace size and storage, yet leave c's own count at 0.
	c = a;
	EXPECT_EQ(c.getWidth(), 3u);
	EXPECT_EQ(c.getHeight(), 2u);
	EXPECT_EQ(0, std::memcmp(c.getData(), a.getData(), a.getByteSize()));
	EXPECT_EQ(c.getRefCount(), 0);
	a.decRefCount();

	std::vector<Image> v(2, a);
	v.push_back(Image(5, 5));
	EXPECT_EQ(v[1].getPixel(2u, 1u), Colour3<float>(2.f, 1.f, 21.f));
}

TEST(Image, ResizeKeepsOverlap)
{
	Image im = coordImage(4, 3);
	// Width shrinks while height grows, so the row stride changes and keeping the old buffer order
	// would misplace the rows after the first. Only the shared 2 x 3 area is checked; the contents
	// of rows 3 and 4 are left open.
	im.resize(2, 5);
	ASSERT_EQ(im.getWidth(), 2u);
	ASSERT_EQ(im.getHeight(), 5u);
	for(unsigned int y = 0; y < 3; ++y)
		for(unsigned int x = 0; x < 2; ++x)
			EXPECT_EQ(im.getPixel(x, y), Colour3<float>((float)x, (float)y, 10.f * x + y));
}

TEST(Image, LuminanceScaleNormaliseClampGamma)
{
	Image im(2, 2);
	im.zero();
	EXPECT_EQ(im.averageLuminance(), 0.0);
	im.normalise(); // black stays black, no NaN
	EXPECT_EQ(im.getPixel(0u, 0u), Colour3<float>(0.f));

	for(size_t i = 0; i < 4; ++i)
		im.getPixel(i) = Colour3<float>(0.5f, 0.25f, 4.f);
	// Rec. 709 weights: 0.1063 + 0.1788 + 0.2888 = 0.5739.
	const double lum = 0.2126 * 0.5 + 0.7152 * 0.25 + 0.0722 * 4.0;
	EXPECT_NEAR(im.averageLuminance(), lum, 1e-6);
	EXPECT_NEAR(im.maxLuminance(), lum, 1e-6);
	im.normalise();
	EXPECT_NEAR(im.averageLuminance(), 1.0, 1e-6);

	im.getPixel(1u, 1u) = Colour3<float>(2.f, 0.5f, -1.f);
	// Only the upper end is clamped: 2 becomes 1, while -1 stays as it is.
	im.posClamp();
	EXPECT_EQ(im.getPixel(1u, 1u), Colour3<float>(1.f, 0.5f, -1.f));
	im.scale(2.f);
	EXPECT_EQ(im.getPixel(1u, 1u), Colour3<float>(2.f, 1.f, -2.f));
	// These channels have exact square roots, so the result for exponent 0.5 can be compared
	// without a tolerance.
	im.getPixel(0u, 0u) = Colour3<float>(4.f, 9.f, 0.25f);
	im.gammaCorrect(0.5f);
	EXPECT_EQ(im.getPixel(0u, 0u), Colour3<float>(2.f, 3.f, 0.5f));

	Image empty;
	empty.normalise();
	EXPECT_EQ(empty.averageLuminance(), 0.0);
	EXPECT_EQ(empty.maxLuminance(), 0.f);
}

TEST(Image, SubImageAndBlitClipAtEdges)
{
	Image a(3, 3);
	for(size_t i = 0; i < 9; ++i)
		a.getPixel(i) = Colour3<float>(10.f);
	Image b(2, 2);
	for(size_t i = 0; i < 4; ++i)
		b.getPixel(i) = Colour3<float>(1.f);
	// The operation subtracts, so the covered pixel becomes 10 - 1 = 9.
	a.subImage(b, 2, -1); // only b(0, 1) lands, on a(2, 0)
	for(unsigned int y = 0; y < 3; ++y)
		for(unsigned int x = 0; x < 3; ++x)
			EXPECT_EQ(a.getPixel(x, y).r, (x == 2 && y == 0) ? 9.f : 10.f) << x << "," << y;

	const Image src = coordImage(4, 4);
	Image dest(3, 3);
	dest.zero();
	// Source rectangle [-1, 3) x [1, 5) clipped to [0, 3) x [1, 4); placed at (1, 0).
	src.blitToImage(-1, 1, 3, 5, dest, 1, 0);
	for(unsigned int y = 0; y < 3; ++y)
		for(unsigned int x = 0; x < 3; ++x)
		{
			// dest (x, y) = src (x - dx + x0, y - dy + y0), when src lies in the clipped rectangle.
			const int sx = (int)x - 1 + -1, sy = (int)y + 1;
			// Here sx = x - 2, so dest column 2 takes source column 0 and columns 0 and 1 stay
			// black. Clipping drops pixels but does not shift the remaining ones towards the
			// requested position.
			const bool inside = sx >= 0 && sx < 3 && sy >= 1 && sy < 4;
			const Colour3<float> expect = inside ? src.getPixel((unsigned)sx, (unsigned)sy) : Colour3<float>(0.f);
			EXPECT_EQ(dest.getPixel(x, y), expect) << x << "," << y;
		}
}

TEST(Image, BitmapConversionsClampAndCheck)
{
	Image im(2, 1);
	im.getPixel(0u, 0u) = Colour3<float>(1.5f, -0.5f, std::numeric_limits<float>::quiet_NaN());
	im.getPixel(1u, 0u) = Colour3<float>(0.5f, 1.0f, 0.999f);
	Bitmap bm;
	im.copyToBitmap(bm);
	ASSERT_EQ(bm.getBytesPP(), 3u);
	// Values are clamped to [0, 1], NaN becomes 0, and scaling by 255 truncates: 0.5 gives 127.5
	// and so 127, 0.999 gives 254.7 and so 254.
	const unsigned char expect[6] = {255, 0, 0, 127, 255, 254};
	EXPECT_EQ(0, std::memcmp(bm.getData(), expect, 6));

	Bitmap rgba(1, 1, 4, nullptr);
	// End coordinates are exclusive, so this region is the single pixel (1, 0). A 4-byte target
	// gets an alpha of 255.
	im.copyRegionToBitmap(rgba, 1, 0, 2, 1);
	ASSERT_EQ(rgba.getWidth(), 1u);
	EXPECT_EQ(rgba.getData()[0], 127);
	EXPECT_EQ(rgba.getData()[3], 255);
	im.copyRegionToBitmap(rgba, 0, 0, 2, 1); // the whole image
	EXPECT_EQ(rgba.getWidth(), 2u);

	// In turn: negative start, end past the width, reversed x, reversed y, end past the height.
	struct
	{
		int x0, y0, x1, y1;
	} bad[] = {{-1, 0, 1, 1}, {0, 0, 3, 1}, {1, 0, 0, 1}, {0, 1, 1, 0}, {0, 0, 1, 2}};
	for(const auto& r : bad)
		EXPECT_THROW(im.copyRegionToBitmap(bm, r.x0, r.y0, r.x1, r.y1), ImageExcep);
	Bitmap two(1, 1, 2, nullptr);
	try
	{
		im.copyRegionToBitmap(two, 0, 0, 1, 1);
		FAIL();
	}
	catch(const ImageExcep& e)
	{
		EXPECT_EQ(e.what(), "Bitmap must have 3 or 4 bytes per pixel.");
	}

	const unsigned char grey[2] = {0, 255};
	Image g;
	g.setFromBitmap(Bitmap(2, 1, 1, grey));
	EXPECT_EQ(g.getPixel(1u, 0u), Colour3<float>(1.f));
	// The first pixel of bm must still be that of the first conversion, so the rejected region
	// copies may not have changed it before throwing.
	g.setFromBitmap(bm);
	EXPECT_EQ(g.getPixel(0u, 0u), Colour3<float>(1.f, 0.f, 0.f));
	try
	{
		g.setFromBitmap(two);
		FAIL();
	}
	catch(const ImageExcep& e)
	{
		EXPECT_EQ(e.what(), "Image bytes per pixel must be 1 or 3.");
	}
}

TEST(Image, CollapseSizeBoxFilterAverages)
{
	Image im = coordImage(5, 4);
	// Each result pixel averages a 2 x 2 block. Pixel (1, 1) covers x and y from 2 to 3, so its
	// blue is 10 * 2.5 + 2.5 = 27.5. Width 5 / 2 rounds down, and column 4 is dropped.
	im.collapseSizeBoxFilter(2);
	ASSERT_EQ(im.getWidth(), 2u);
	ASSERT_EQ(im.getHeight(), 2u);
	EXPECT_EQ(im.getPixel(1u, 1u), Colour3<float>(2.5f, 2.5f, 27.5f));
}

TEST(Map2D, BilinearWrapsWithVUp)
{
	// 2 x 2 grey texture: top row 0, 255; bottom row 51, 102.
	const unsigned char px[4] = {0, 255, 51, 102};
	Bitmap bm(2, 2, 1, px);
	ByteTexture tex(bm);
	EXPECT_TRUE(tex.takesOnlyUnitIntervalValues());
	// Texel centres: (u, v) = ((x + 0.5) / 2, 1 - (y + 0.5) / 2).
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(0.25f, 0.75f), 0.f);
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(0.75f, 0.75f), 1.f);
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(0.25f, 0.25f), 0.2f);
	EXPECT_FLOAT_EQ(tex.vec3SampleTiled(0.75f, 0.25f).g, 0.4f);
	// Wrap-around in both directions, including negative coordinates.
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(-1.75f, 3.75f), 0.f);
	// u = 2.75 wraps to 0.75, and v = -0.25 wraps to 0.75, the top right texel. In the next check
	// v = -0.75 wraps to 0.25, the bottom right one: 102 / 255 = 0.4.
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(2.75f, -0.25f), 1.f);
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(2.75f, -0.75f), 0.4f);
	// Half-way between the two top texels across the wrap seam at u = 0.
	EXPECT_FLOAT_EQ(tex.scalarSampleTiled(0.f, 0.75f), 0.5f);

	Image im = coordImage(4, 2);
	EXPECT_FALSE(im.takesOnlyUnitIntervalValues());
	// Column 1 of 4 has its centre at 1.5 / 4 = 0.375. The scalar sample is the mean of the
	// channels, (1 + 0 + 10) / 3, and u = 0.5 lies midway between columns 1 and 2.
	EXPECT_EQ(im.vec3SampleTiled(0.375f, 0.75f), Colour3<float>(1.f, 0.f, 10.f));
	EXPECT_FLOAT_EQ(im.scalarSampleTiled(0.375f, 0.75f), 11.f / 3.f);
	EXPECT_FLOAT_EQ(im.vec3SampleTiled(0.5f, 0.75f).r, 1.5f);
}

TEST(Image, SaveTo32BitExrRoundTrip)
{
	graphics_test::ScratchDir dir;
	Image im(4, 4);
	// Half floats end at 65504, so values near 1e10 survive only if full 32-bit samples are
	// stored.
	for(size_t i = 0; i < 16; ++i)
		im.getPixel(i) = Colour3<float>(i * 1.1f + 0.001f, -(float)i, 1e10f / (i + 1));
	const std::string path = dir.path("a.exr");
	im.saveTo32BitExr(path);

	Imf::InputFile in(path.c_str());
	const Imf::Header& h = in.header();
	EXPECT_EQ(h.compression(), Imf::ZIP_COMPRESSION);
	std::vector<std::string> names;
	for(auto it = h.channels().begin(); it != h.channels().end(); ++it)
	{
		names.push_back(it.name());
		EXPECT_EQ(it.channel().type, Imf::FLOAT);
	}
	// OpenEXR keeps channels sorted by name, whatever order they were inserted in.
	EXPECT_EQ(names, (std::vector<std::string>{"B", "G", "R"}));
	const Imath::Box2i dw = h.dataWindow();
	EXPECT_EQ(dw.min.x, 0);
	EXPECT_EQ(dw.max.x, 3);
	EXPECT_EQ(dw.max.y, 3);
	Image back(4, 4);
	Imf::FrameBuffer fb;
	char* base = (char*)back.getData();
	// The slices address one interleaved buffer: 12 bytes to the next pixel, 4 * 12 = 48 to the
	// next row. The base needs no shift because the data window starts at (0, 0).
	fb.insert("R", Imf::Slice(Imf::FLOAT, base, 12, 48));
	fb.insert("G", Imf::Slice(Imf::FLOAT, base + 4, 12, 48));
	fb.insert("B", Imf::Slice(Imf::FLOAT, base + 8, 12, 48));
	in.setFrameBuffer(fb);
	in.readPixels(0, 3);
	EXPECT_EQ(0, std::memcmp(back.getData(), im.getData(), im.getByteSize()));

	try
	{
		im.saveTo32BitExr(dir.path("missing/folder/a.exr"));
		FAIL();
	}
	catch(const ImageExcep& e)
	{
		// rfind from position 0 matches a prefix only, leaving the rest of the message open.
		EXPECT_EQ(e.what().rfind("Error writing EXR file: ", 0), 0u) << e.what();
	}
}
