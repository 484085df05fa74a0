/*
 * Checks how splatters spread point samples over float images, and how sample buffers carry
 * batches of samples into a shared master buffer. Several splatter tests take the implementations
 * from one table, splat hand-made or seeded random samples into zeroed layers, and compare pixels
 * or totals with weights worked out by hand. The buffer tests fill the sample array directly,
 * flush it through a splatter and read the master buffer's layers, including after the flush made
 * by the destructor. Flushes hold the master buffer's mutex, so the last tests probe that lock and
 * then let eight threads flush at once.
 */
#include "graphics/FastSubpixelSplatter.h"
#include "graphics/GaussianSplatter.h"
#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "graphics/MitchellNetravaliSplatter.h"
#include "graphics/NaiveSplatter.h"
#include "graphics/RadialSplatter.h"
#include "graphics/Sample.h"
#include "graphics/SampleBuffer.h"
#include "utils/Lock.h"
#include "utils/MTwister.h"
#include "utils/Reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{

// One row of the table that the looping tests run over. make returns a raw object from new, which
// the tests put straight into a Reference.
struct SplatterCase
{
	const char* name;
	std::function<Splatter*()> make;
	float radius; // pixels around the sample that may receive weight
};

// The radius does two jobs in the single-sample test: a pixel whose centre is farther away than
// this on either axis must stay exactly zero, and a radius below 2 also demands non-negative
// weights. A splatter added here joins each test that loops over the table.
std::vector<SplatterCase> allSplatters()
{
	return {
	    {"Naive", [] { return new NaiveSplatter(); }, 0.5f},
	    {"FastSubpixel", [] { return new FastSubpixelSplatter(); }, 1.f},
	    {"Gaussian", [] { return new GaussianSplatter(); }, 1.5f},
	    {"Radial", [] { return new RadialSplatter(); }, 1.5f},
	    {"MitchellNetravali", [] { return new MitchellNetravaliSplatter(0.6f, 0.2f); }, 2.f},
	};
}

std::vector<Image> zeroLayers(unsigned int n, unsigned int w, unsigned int h)
{
	// The explicit zeroing makes later sums start from 0 whatever the Image constructor leaves in
	// the pixels.
	std::vector<Image> layers(n, Image(w, h));
	for(Image& l : layers)
		l.zero();
	return layers;
}

// Adds up in double, so that summing thousands of float pixels does not bring in a rounding error
// of its own.
Colour3<double> layerSum(const Image& img)
{
	Colour3<double> s(0, 0, 0);
	for(size_t i = 0; i < img.numPixels(); ++i)
		s += Colour3<double>(img.getPixel(i));
	return s;
}

// X, Y, Z are the values that end up in r, g, b. x and y are fractions of the film, not pixels: x
// = 0.5 on a 16 pixel wide layer is buffer position 8.
Sample makeSample(float X, float Y, float Z, float x, float y, uint32_t layer)
{
	Sample s;
	s.X = X;
	s.Y = Y;
	s.Z = Z;
	s.x = x;
	s.y = y;
	s.layer = layer;
	return s;
}

} // namespace

TEST(Splatter, OneSampleLandsAroundItsPositionWithWeightsSummingToItsValue)
{
	for(const SplatterCase& c : allSplatters())
	{
		SCOPED_TRACE(c.name);
		Reference<Splatter> splatter(c.make());
		// Unequal sides make exchanged axes show up as a sample in the wrong place.
		const unsigned int w = 16, h = 12;
		std::vector<Image> layers = zeroLayers(1, w, h);
		// Buffer position (6.3, 5.8).
		const Sample s = makeSample(1.f, 2.f, 3.f, 6.3f / w, 5.8f / h, 0);
		splatter->splatSamples(&s, 1, layers);

		const Colour3<double> sum = layerSum(layers[0]);
		// Different values per channel, with weights that sum to 1, give back 1, 2 and 3; a
		// channel mix-up would change the totals.
		EXPECT_NEAR(sum.r, 1.0, 1e-5);
		EXPECT_NEAR(sum.g, 2.0, 1e-5);
		EXPECT_NEAR(sum.b, 3.0, 1e-5);
		for(unsigned int y = 0; y < h; ++y)
			for(unsigned int x = 0; x < w; ++x)
			{
				const Colour3<float>& p = layers[0].getPixel(x, y);
				if(c.radius < 2.f) // the cubic has negative lobes
				{
					EXPECT_GE(p.r, 0.f);
				}
				// Pixel centres lie at half positions. For radius 1, columns 5 and 6 are inside
				// (distances 0.8 and 0.2) and column 7 is not (1.2); rows 5 and 6 are inside too,
				// which makes a 2 x 2 block. For radius 0.5 just pixel (6, 5) remains.
				const bool inside = std::fabs(x + 0.5f - 6.3f) <= c.radius && std::fabs(y + 0.5f - 5.8f) <= c.radius;
				if(!inside)
				{
					EXPECT_EQ(p.r, 0.f) << x << "," << y;
				}
				// Channel ratios are kept in every pixel.
				EXPECT_NEAR(p.g, 2.f * p.r, 1e-5f);
			}
		// The containing pixel gets the largest share.
		const float centre = layers[0].getPixel(6, 5).r;
		for(size_t i = 0; i < layers[0].numPixels(); ++i)
			EXPECT_LE(layers[0].getPixel(i).r, centre + 1e-6f);
	}
}

TEST(Splatter, KnownWeightsOfNaiveAndBilinear)
{
	std::vector<Image> layers = zeroLayers(1, 8, 8);
	// Position (2.75, 4.5) is exact in binary, so the box result can be compared without a
	// tolerance; it falls in pixel (2, 4).
	const Sample s = makeSample(1.f, 1.f, 1.f, 2.75f / 8, 4.5f / 8, 0);
	NaiveSplatter().splatSamples(&s, 1, layers);
	EXPECT_EQ(layers[0].getPixel(2, 4).r, 1.f);
	EXPECT_EQ(layerSum(layers[0]).r, 1.0);
	// The film edges: 0 is in the first pixel, 1 is past the last.
	const Sample edges[] = {makeSample(1.f, 1.f, 1.f, 0.f, 0.f, 0), makeSample(1.f, 1.f, 1.f, 1.f, 0.5f, 0)};
	// The layer is not cleared after the first splat, so it already holds 1. The sample at 0 adds
	// 1 and the one at x = 1, which is column 8 of 0 to 7, adds nothing: the total is 2.
	NaiveSplatter().splatSamples(edges, 2, layers);
	EXPECT_EQ(layers[0].getPixel(0, 0).r, 1.f);
	EXPECT_EQ(layerSum(layers[0]).r, 2.0);

	layers = zeroLayers(1, 8, 8);
	FastSubpixelSplatter().splatSamples(&s, 1, layers);
	// 0.25 px right of the centre of pixel 2, on the centre row 4.
	EXPECT_FLOAT_EQ(layers[0].getPixel(2, 4).r, 0.75f);
	EXPECT_FLOAT_EQ(layers[0].getPixel(3, 4).r, 0.25f);
	EXPECT_EQ(layers[0].getPixel(2, 3).r, 0.f);
	EXPECT_EQ(layers[0].getPixel(2, 5).r, 0.f);

	// Off both centre lines: each of the four pixels its own bilinear weight; at the last column the part
	// beyond the film is dropped.
	layers = zeroLayers(1, 8, 8);
	// Relative to pixel centres the first sample is at (4.25, 1.75): columns 4 and 5 get 0.75 and
	// 0.25, rows 1 and 2 get 0.25 and 0.75, so pixel (4, 2) gets 0.75 * 0.75 = 0.5625. The second
	// is at column 7.4, so column 7 gets 0.6 and the other 0.4 would go to column 8.
	const Sample inner[] = {makeSample(1.f, 1.f, 1.f, 4.75f / 8, 2.25f / 8, 0),
	                        makeSample(1.f, 1.f, 1.f, 7.9f / 8, 5.5f / 8, 0)};
	FastSubpixelSplatter().splatSamples(inner, 2, layers);
	const struct
	{
		int x, y;
		float r;
	} expected[] = {{4, 1, 0.1875f}, {5, 1, 0.0625f}, {4, 2, 0.5625f}, {5, 2, 0.1875f}, {7, 5, 0.6f}};
	double total = 0;
	for(const auto& e : expected)
	{
		EXPECT_FLOAT_EQ(layers[0].getPixel(e.x, e.y).r, e.r) << e.x << "," << e.y;
		total += e.r;
	}
	// The listed pixels add up to 1.6; an equal layer total shows that no weight landed in a pixel
	// missing from the list.
	EXPECT_NEAR(layerSum(layers[0]).r, total, 1e-6);
}

TEST(Splatter, ManyRandomSamplesKeepTheirTotal)
{
	for(const SplatterCase& c : allSplatters())
	{
		SCOPED_TRACE(c.name);
		Reference<Splatter> splatter(c.make());
		const unsigned int w = 64, h = 48;
		std::vector<Image> layers = zeroLayers(2, w, h);
		MTwister rng(7);
		std::vector<Sample> samples(10000);
		// Positions keep 3 pixels away from each border, more than the largest radius of 2, so no
		// weight can fall off the film and the totals must hold. The layer is drawn at random,
		// hence the sum over both layers below.
		for(Sample& s : samples)
			s = makeSample(1.f, 2.f, 3.f, (3.f + rng.unitRandom() * (w - 6)) / w,
			               (3.f + rng.unitRandom() * (h - 6)) / h, rng.genrand_int32() % 2);
		splatter->splatSamples(samples.data(), samples.size(), layers);
		const Colour3<double> sum = layerSum(layers[0]) + layerSum(layers[1]);
		EXPECT_NEAR(sum.r, 10000.0, 1e-4 * 10000);
		EXPECT_NEAR(sum.g, 20000.0, 1e-4 * 20000);
		EXPECT_NEAR(sum.b, 30000.0, 1e-4 * 30000);
	}
}

TEST(Splatter, DropsBadLayersBadPositionsAndOffFilmParts)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	for(const SplatterCase& c : allSplatters())
	{
		SCOPED_TRACE(c.name);
		Reference<Splatter> splatter(c.make());
		std::vector<Image> layers = zeroLayers(2, 8, 8);
		// In order: a layer index past the two that exist, NaN, infinity in y, minus infinity in
		// x, a finite position far too large for a pixel index, and a position 24 pixels above the
		// film, beyond the reach of the widest filter.
		const Sample bad[] = {
		    makeSample(1, 1, 1, 0.5f, 0.5f, 5), makeSample(1, 1, 1, nan, 0.5f, 0),   makeSample(1, 1, 1, 0.5f, inf, 0),
		    makeSample(1, 1, 1, -inf, 0.5f, 1), makeSample(1, 1, 1, 1e30f, 0.5f, 0), makeSample(1, 1, 1, 0.5f, -3.f, 1),
		};
		splatter->splatSamples(bad, sizeof(bad) / sizeof(bad[0]), layers);
		EXPECT_EQ(layerSum(layers[0]).r, 0.0);
		EXPECT_EQ(layerSum(layers[1]).r, 0.0);

		// A sample in the corner pixel keeps only the share that falls on the film.
		const Sample corner = makeSample(1, 1, 1, 0.01f, 0.01f, 1);
		// Layer 1 is still zero here, as just checked, so its sum is this sample's share alone. At
		// pixel position 0.08 the bilinear box keeps 0.58 per axis, about 0.34 in all, while the
		// nearest-pixel box keeps the full 1.
		splatter->splatSamples(&corner, 1, layers);
		const double s = layerSum(layers[1]).r;
		EXPECT_GT(s, 0.0);
		EXPECT_LE(s, 1.0 + 1e-6);
	}
}

TEST(Splatter, Descriptions)
{
	EXPECT_EQ(NaiveSplatter().description(), "box: nearest pixel");
	EXPECT_EQ(FastSubpixelSplatter().description(), "fastbox: bilinear sub-pixel box");
	EXPECT_EQ(GaussianSplatter().description(), "gaussian");
	EXPECT_EQ(RadialSplatter().description(), "radial");
	EXPECT_EQ(MitchellNetravaliSplatter(0.6f, 0.2f).description(), "mn_cubic (blur=0.600000, ring=0.200000)");
	// Nothing is compared here: the speed test just has to run through.
	Splatter::speedTest();
}

TEST(MasterBuffer, StartsZeroedAndAddsImagesAndStats)
{
	MasterBuffer mb(5, 4, 2, 2, 1);
	ASSERT_EQ(mb.layers.size(), 2u);
	EXPECT_EQ(mb.getFinalWidth(), 2u);
	EXPECT_EQ(mb.getFinalHeight(), 1u);
	EXPECT_EQ(mb.getNumSamples(), 0.0);
	for(const Image& l : mb.layers)
	{
		EXPECT_EQ(l.getWidth(), 5u);
		EXPECT_EQ(l.getHeight(), 4u);
		EXPECT_EQ(layerSum(l).r, 0.0);
	}
	// One layer is added to a buffer that has two, so the second must stay zero.
	std::vector<Image> add(1, Image(5, 4));
	for(size_t i = 0; i < add[0].numPixels(); ++i)
		add[0].getPixel(i) = Colour3<float>((float)i, 1.f, 2.f);
	mb.addImages(add, 10.0);
	mb.addImages(add, 5.0);
	mb.addStats(0.5);
	EXPECT_EQ(mb.getNumSamples(), 15.5);
	// Pixel (3, 2) has index 2 * 5 + 3 = 13 and the image was added twice, which gives 26. The
	// sample count is 10 + 5 from the images plus 0.5 from addStats.
	EXPECT_EQ(mb.layers[0].getPixel(3, 2).r, 2.f * 13);
	EXPECT_EQ(layerSum(mb.layers[1]).r, 0.0);

	mb.zeroBuffers();
	EXPECT_EQ(layerSum(mb.layers[0]).r, 0.0);
	// Zeroing clears the pixels but leaves the sample count alone.
	EXPECT_EQ(mb.getNumSamples(), 15.5);
}

TEST(SampleBuffer, FlushSplatsEverySampleAndEmpties)
{
	MasterBuffer mb(16, 16, 1, 4, 4);
	NaiveSplatter splatter;
	SampleBuffer buf(2048, mb);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.samples) % 16, 0u);
	EXPECT_EQ(buf.capacity, 2048u);
	// The caller writes into the array and advances num_samples itself, so it must stay within
	// capacity; 100 of 2048 needs no flush on the way.
	for(unsigned int i = 0; i < 100; ++i)
		buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.5f, 0.5f, 0);
	buf.flushSamples(splatter);
	EXPECT_EQ(buf.num_samples, 0u);
	EXPECT_EQ(mb.layers[0].getPixel(8, 8).r, 100.f);

	// clear drops without splatting, so nothing is flushed at destruction either.
	buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.5f, 0.5f, 0);
	buf.clear();
	buf.flushSamples(splatter);
	EXPECT_EQ(mb.layers[0].getPixel(8, 8).r, 100.f);
}

TEST(SampleBuffer, SamplesLeftAtDestructionAreFlushed)
{
	MasterBuffer mb(16, 16, 1, 4, 4);
	NaiveSplatter splatter;
	{
		// Given in the constructor: flushed although the buffer never filled.
		SampleBuffer buf(2048, mb, &splatter);
		for(unsigned int i = 0; i < 7; ++i)
			buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.5f, 0.5f, 0);
	}
	// The inner scope has ended, so the destructor has already flushed: 0.5 * 16 puts the 7
	// samples in pixel (8, 8).
	EXPECT_EQ(mb.layers[0].getPixel(8, 8).r, 7.f);
	{
		// Remembered from the last flush.
		SampleBuffer buf(4, mb);
		buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.5f, 0.5f, 0);
		buf.flushSamples(splatter);
		buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.5f, 0.5f, 0);
		buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.5f, 0.5f, 0);
	}
	// 7 from before, 1 from the explicit flush and 2 from the destructor.
	EXPECT_EQ(mb.layers[0].getPixel(8, 8).r, 10.f);
}

TEST(SampleBuffer, FlushHoldsTheMasterBufferLock)
{
	// A splatter that checks that no other thread holds the master buffer mutex while it runs.
	class LockCheckingSplatter : public Splatter
	{
	public:
		explicit LockCheckingSplatter(MasterBuffer& mb_)
		    : mb(mb_)
		{
		}
		// The lock this thread takes must be released before the second thread tries, or the
		// second thread would be refused because of this method's own lock. The first try-lock
		// would also succeed on a free mutex, so it is the other thread's refusal that proves the
		// flush holds it.
		void splatSamples(const Sample* s, size_t n, std::vector<Image>& layers) const override
		{
			// The recursive mutex is held by this thread: a try-lock from here succeeds (recursion).
			EXPECT_EQ(pthread_mutex_trylock(&mb.mutex.getPlatformMutex()), 0);
			pthread_mutex_unlock(&mb.mutex.getPlatformMutex());
			// Starts as true, so the check fails unless the thread really ran and was refused.
			bool other_got_it = true;
			std::thread t(
			    [&]
			    {
				    other_got_it = pthread_mutex_trylock(&mb.mutex.getPlatformMutex()) == 0;
				    if(other_got_it)
					    pthread_mutex_unlock(&mb.mutex.getPlatformMutex());
			    });
			// The flag is read after the join, which makes the other thread's write visible here.
			t.join();
			EXPECT_FALSE(other_got_it);
			inner.splatSamples(s, n, layers);
		}
		std::string description() const override { return "check"; }
		MasterBuffer& mb;
		NaiveSplatter inner;
	};
	MasterBuffer mb(4, 4, 1, 1, 1);
	LockCheckingSplatter splatter(mb);
	SampleBuffer buf(8, mb);
	buf.samples[buf.num_samples++] = makeSample(1, 0, 0, 0.1f, 0.1f, 0);
	buf.flushSamples(splatter);
	EXPECT_EQ(mb.layers[0].getPixel(0, 0).r, 1.f);
}

TEST(SampleBuffer, ThreadsFlushingIntoOneMasterBufferGiveTheExactTotal)
{
	const unsigned int w = 32, h = 32;
	MasterBuffer mb(w, h, 1, 8, 8);
	NaiveSplatter splatter;
	const int num_threads = 8;
	// 5 full buffers plus 123 samples give 10363 per thread, 82904 over the 8 threads.
	const int per_thread = 2048 * 5 + 123; // leaves a partial buffer at the end
	std::vector<std::thread> threads;
	for(int t = 0; t < num_threads; ++t)
		threads.emplace_back(
		    [&, t]
		    {
			    // Buffer and generator belong to one thread; the master buffer and the splatter
			    // are shared. The 123 samples left over are flushed when the buffer goes out of
			    // scope at the end of the lambda.
			    SampleBuffer buf(2048, mb, &splatter);
			    MTwister rng(100 + t);
			    for(int i = 0; i < per_thread; ++i)
			    {
				    // The factor 0.999 keeps positions below 1, which would be past the last pixel
				    // and lose the sample.
				    buf.samples[buf.num_samples++] =
				        makeSample(1, 2, 3, rng.unitRandom() * 0.999f, rng.unitRandom() * 0.999f, 0);
				    if(buf.num_samples >= buf.capacity)
					    buf.flushSamples(splatter);
			    }
			    mb.addStats(per_thread);
		    });
	for(std::thread& t : threads)
		t.join();
	Lock lock(mb.mutex);
	const Colour3<double> sum = layerSum(mb.layers[0]);
	EXPECT_EQ(sum.r, (double)num_threads * per_thread); // integer counts in float pixels: exact
	EXPECT_EQ(sum.b, 3.0 * num_threads * per_thread);
	EXPECT_EQ(mb.getNumSamples(), (double)num_threads * per_thread);
}
