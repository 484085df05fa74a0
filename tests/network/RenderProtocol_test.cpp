#include "network/FramePlausibility.h"
#include "network/RenderProtocol.h"

#include "tests/network/NetworkTestHelpers.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace RenderProtocol;

namespace
{

std::vector<unsigned char> readBytes(MySocket& s, size_t n)
{
	TimeLimit limit;
	std::vector<unsigned char> b(n);
	s.readTo(b.data(), n, &limit);
	return b;
}

} // namespace

class RenderProtocolWire : public ::testing::Test
{
protected:
	NetworkingInstance net;
	LoopbackPair pair;
	TimeLimit limit;
};

TEST_F(RenderProtocolWire, FrameIsCodeHeaderAndNativeFloats)
{
	const FrameHeader h{0x0000000500000007ull, 2, 3, 1};
	const std::vector<float> values(frameValueCount(h), -1.5f); // negative values travel unchanged
	writeFrame(*pair.client, h, values.data(), &limit);

	const std::vector<unsigned char> head = readBytes(pair.server, 28);
	const std::vector<unsigned char> expected = {0, 0, 0, 2,             // code
	                                             0, 0, 0, 7, 0, 0, 0, 5, // samples: low word, then high
	                                             0, 0, 0, 2, 0, 0, 0, 0, // layers
	                                             0, 0, 0, 3,             // width
	                                             0, 0, 0, 1};            // height
	EXPECT_EQ(head, expected);
	std::vector<float> got(values.size());
	pair.server.readTo(got.data(), got.size() * sizeof(float), &limit);
	EXPECT_EQ(got, values);
}

TEST_F(RenderProtocolWire, ParametersAndHeaderRoundTrip)
{
	const RenderParameters p{0xDEADBEEF, 42, 640, 480, 3};
	writeRenderParameters(pair.server, p, &limit);
	const RenderParameters q = readRenderParameters(*pair.client, &limit);
	EXPECT_EQ(q.scene_id, p.scene_id);
	EXPECT_EQ(q.seed, p.seed);
	EXPECT_EQ(q.width, p.width);
	EXPECT_EQ(q.height, p.height);
	EXPECT_EQ(q.super_sample_factor, p.super_sample_factor);

	const FrameHeader h{123456789012ull, 1, 100000, 0};
	writeFrame(*pair.client, h, nullptr, &limit);
	EXPECT_EQ(pair.server.readInt32(&limit), CODE_FRAME);
	const FrameHeader g = readFrameHeader(pair.server, &limit);
	EXPECT_EQ(g.samples, h.samples);
	EXPECT_EQ(g.layers, h.layers);
	EXPECT_EQ(g.width, h.width);
	EXPECT_EQ(g.height, h.height);
}

TEST_F(RenderProtocolWire, HandshakeBothSides)
{
	std::thread master([&] { EXPECT_TRUE(masterHandshake(pair.server, &limit)); });
	EXPECT_NO_THROW(slaveHandshake(*pair.client, &limit));
	master.join();
}

TEST_F(RenderProtocolWire, SlaveRefusesWrongEchoAndRefusedVersion)
{
	pair.server.writeInt32(HANDSHAKE_VALUE + 1, &limit);
	try
	{
		slaveHandshake(*pair.client, &limit);
		FAIL() << "no exception";
	}
	catch(const MySocketExcep& e)
	{
		EXPECT_STREQ(e.what(), "Invalid hello response");
	}

	LoopbackPair second;
	second.server.writeInt32(HANDSHAKE_VALUE, &limit);
	second.server.writeInt32(VERSION_REFUSED, &limit);
	try
	{
		slaveHandshake(*second.client, &limit);
		FAIL() << "no exception";
	}
	catch(const MySocketExcep& e)
	{
		EXPECT_STREQ(e.what(), "Server doesn't accept protocol.");
	}
}

TEST_F(RenderProtocolWire, DiscardReadsExactlyTheBlock)
{
	std::vector<unsigned char> block(3 * DISCARD_CHUNK_BYTES + 17, 0xAB);
	std::thread writer(
	    [&]
	    {
		    TimeLimit l;
		    pair.client->write(block.data(), block.size(), &l);
		    pair.client->writeInt32(99, &l);
	    });
	discardBytes(pair.server, block.size(), &limit);
	EXPECT_EQ(pair.server.readInt32(&limit), 99);
	writer.join();
}

TEST(RenderProtocol, SizesAreComputedIn64Bits)
{
	const FrameHeader h{0, 1024, 100000, 100000};
	EXPECT_EQ(frameValueCount(h), 1024ull * 100000 * 100000 * 3);
	EXPECT_EQ(frameByteCount(h), 1024ull * 100000 * 100000 * 12);
}

TEST(RenderProtocol, SizeTest)
{
	struct Case
	{
		uint64_t layers;
		uint32_t w, h;
		uint64_t limit;
		bool ok;
	};
	const Case cases[] = {
	    {1, 100000, 100000, 1, true}, {1, 100001, 1, 1, false}, {1, 1, 100001, 1, false},
	    {2, 10, 10, 1, false},        {4, 10, 10, 4, true},     {1025, 10, 10, 5000, false},
	    {1024, 10, 10, 5000, true},   {0, 10, 10, 1, true},     {1ull << 40, 1, 1, ~0ull, false},
	};
	for(const Case& c : cases)
		EXPECT_EQ(frameSizeAcceptable(FrameHeader{0, c.layers, c.w, c.h}, c.limit), c.ok)
		    << c.layers << " " << c.w << "x" << c.h << " limit " << c.limit;
}

TEST(RenderProtocol, SlaveSeedsDoNotOverlapThreadSeeds)
{
	EXPECT_EQ(slaveSeed(100, 1), 100u + 65536u);
	EXPECT_EQ(slaveSeed(100, 3), 100u + 3 * 65536u);
	EXPECT_EQ(slaveSeed(0xFFFFFFFFu, 1), 65535u); // u32 arithmetic
}

// Values no sum of real samples has are refused; single negative pixels (a splat filter's negative lobes)
// are not.
TEST(RenderProtocol, FrameValueAndSampleChecks)
{
	const float inf = std::numeric_limits<float>::infinity();
	const float nan = std::numeric_limits<float>::quiet_NaN();
	struct Case
	{
		std::vector<float> values; // two pixels
		std::string problem;       // "" when acceptable
	};
	const std::vector<Case> cases = {
	    {{0, 0, 0, 0, 0, 0}, ""},
	    {{5, 1, 2, -0.5f, -0.1f, 0}, ""},
	    {{1e30f, 0, 0, 0, 0, 0}, ""},
	    {{1, 2, 3, inf, 0, 0}, "it holds values that are not finite"},
	    {{1, 2, 3, -inf, 0, 0}, "it holds values that are not finite"},
	    {{nan, 2, 3, 0, 0, 0}, "it holds values that are not finite"},
	    {{3e38f, 0, 0, 0, 0, 0}, "it holds values of magnitude over 1E+30"},
	    {{0, -2e30f, 0, 0, 0, 0}, "it holds values of magnitude over 1E+30"},
	    {{1, 1, 1, -1e-3f, 2, 2}, ""},
	    {{1, 1, 1, 2, -1.5f, 2}, "the sum of its values is negative"},
	    {{-1e-3f, -1e-3f, -1e-3f, -1e-3f, -1e-3f, -1e-3f}, "the sum of its values is negative"},
	};
	for(const Case& c : cases)
		EXPECT_EQ(frameValuesProblem(c.values.data(), 2), c.problem) << ::testing::PrintToString(c.values);
}

// A connection's sample counts against its time in the render phase and its own rate so far.
TEST(FramePlausibility, SampleCounts)
{
	FramePlausibility p(100.0); // the render phase starts at 100 s
	// Before any frame: 1024 cores at 1e7 samples per second since the start, plus 1 s.
	EXPECT_EQ(p.samplesProblem(15360000000ull, 100.5), "");
	EXPECT_EQ(p.samplesProblem(15360000001ull, 100.5),
	          "its 15360000001 samples exceed what 1024 cores could render at 1E+07 samples per second since the "
	          "slave started");
	p.frameDone(true, 1000, 10, 102); // the first frame's interval holds the scene build: no rate from it
	EXPECT_EQ(p.samplesProblem(5000000000ull, 102.1), "");
	p.frameDone(false, 9000000, 10, 104); // dropped: no rate either
	p.frameDone(true, 4000, 40, 108);     // 1000 per second
	EXPECT_EQ(p.samplesProblem(32000, 110), "");
	EXPECT_EQ(p.samplesProblem(32001, 110),
	          "its 32001 samples exceed 16 times the slave's highest rate so far (1000 samples per second)");
	EXPECT_NE(p.samplesProblem(16001, 108.2), ""); // an interval counts as at least 1 s
	EXPECT_EQ(p.samplesProblem(16000, 108.2), "");
	// The total stays bounded by the time since the start as well.
	EXPECT_NE(p.samplesProblem(~0ull, 1e6), "");
}

// A frame's luminance against its sample count, with the film's luminance per sample as the reference.
TEST(FramePlausibility, ValuesForTheirSampleCount)
{
	const double film_luminance = 1000, film_samples = 1000; // 1 per sample
	const size_t pixels = 100;
	struct Case
	{
		double luminance;
		uint64_t samples;
		double film_samples;
		std::string problem;
	};
	const Case cases[] = {
	    {5e5, 1000000, film_samples, ""},
	    {0, 1000000, film_samples, "its values are far too small for its 1000000 samples"},
	    {1e29, 10, film_samples, "its values are far too large for its 10 samples"},
	    {50, 0, film_samples, ""},    // splats whose pass the next frame counts
	    {0, 50, film_samples, ""},    // too few samples to judge darkness
	    {0, 1000000, 50, ""},         // no reference: the film holds less than a sample per pixel
	    {1e29, 10, 50, ""},           // likewise
	    {1e5, 100, film_samples, ""}, // 1000 times the reference, at the limit
	    {1.01e5, 10, film_samples, "its values are far too large for its 10 samples"}, // per pixel
	};
	for(const Case& c : cases)
		EXPECT_EQ(FramePlausibility(0).valuesProblem(c.luminance, c.samples, film_luminance, c.film_samples, pixels),
		          c.problem)
		    << c.luminance << " " << c.samples;
	// The connection's merged frames count with the new one.
	FramePlausibility p(0);
	p.frameDone(true, 1000000, 1e6, 10);
	EXPECT_EQ(p.valuesProblem(0, 1000, film_luminance, film_samples, pixels), "");
}
