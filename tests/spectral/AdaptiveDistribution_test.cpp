/*
 * Checks the one- and two-dimensional adaptive distributions, which turn a table of weights into
 * something that can be sampled and asked for its density. Hand-worked cases fix the ranges,
 * buckets and failure results; histograms of many samples are then compared by a chi-square test
 * with what the density or the weights predict. The last tests write the 2D form to a stream, read
 * it back and expect the same bytes, and expect damaged streams to be refused.
 */
#include "tests/spectral/ChiSquare.h"

#include "spectral/AdaptiveDistribution.h"
#include "spectral/AdaptiveDistribution2D.h"
#include "utils/MTwister.h"
#include "utils/StreamUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace
{

std::string bytesOf(const AdaptiveDistribution2D& d)
{
	std::ostringstream s;
	d.serialise(s);
	return s.str();
}

// Appends the raw bytes of v in the machine's own order. The type decides how many bytes are
// written, so it must match the width the reader expects.
template <class T>
void put(std::string& s, T v)
{
	s.append(reinterpret_cast<const char*>(&v), sizeof(T));
}

// A stream that cannot tell its length (as a pipe), so counts are checked against the bytes that arrive.
class UnseekableBuf : public std::stringbuf
{
public:
	explicit UnseekableBuf(const std::string& s)
	    : std::stringbuf(s)
	{
	}

protected:
	// A stream's position queries and seeks end up in these two functions, and a position of -1 is
	// the standard way to report failure.
	pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
	pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
};

} // namespace

TEST(AdaptiveDistribution, WorkedCases)
{
	std::vector<AdaptiveDistribution::Range> ranges;
	// Four equal weights lie within the tolerance and merge into one range covering weights 0 up
	// to but not including 4, which needs only two knots.
	const AdaptiveDistribution coarse({1, 1, 1, 1}, 0.01f, ranges);
	ASSERT_EQ(coarse.getKnots().size(), 2u);
	ASSERT_EQ(ranges.size(), 1u);
	EXPECT_EQ(ranges[0].start, 0u);
	EXPECT_EQ(ranges[0].end, 4u);
	int index;
	for(float x : {0.f, 0.3f, 0.99f})
	{
		// The whole probability of 1 is spread over a width of 1, so the density is 1 throughout.
		EXPECT_FLOAT_EQ(coarse.probDensity(x, index), 1.f);
		EXPECT_EQ(index, 0);
	}
	// The domain excludes 1: there the density is 0 and the index is -1. Sampling signals failure
	// with -1 for both the result and the index.
	EXPECT_EQ(coarse.probDensity(1.f, index), 0.f);
	EXPECT_EQ(index, -1);
	EXPECT_FLOAT_EQ(coarse.sample(0.f, index), 0.f);
	EXPECT_EQ(coarse.sample(1.f, index), -1.f);
	EXPECT_EQ(index, -1);
	EXPECT_EQ(coarse.sample(-0.1f, index), -1.f);

	// With tolerance 0 even equal weights stay separate: four ranges and five knots.
	const AdaptiveDistribution fine({1, 1, 1, 1}, 0.f, ranges);
	EXPECT_EQ(fine.getKnots().size(), 5u);
	ASSERT_EQ(ranges.size(), 4u);
	EXPECT_EQ(ranges[3].start, 3u);
	EXPECT_EQ(ranges[3].end, 4u);

	// Weights that are all zero leave nothing to sample, so there are no ranges and both calls
	// report failure for an input that is otherwise valid.
	const AdaptiveDistribution empty({0, 0, 0}, 0.f, ranges);
	EXPECT_TRUE(ranges.empty());
	EXPECT_EQ(empty.sample(0.5f, index), -1.f);
	EXPECT_EQ(index, -1);
	EXPECT_EQ(empty.probDensity(0.5f, index), 0.f);
	EXPECT_EQ(index, -1);

	// A zero bin between non-zero ones is never sampled and has density 0.
	const AdaptiveDistribution gap({1, 0, 1}, 0.f, ranges);
	// 0.5 falls in the middle third. That bin keeps its index 1 although its density is 0.
	EXPECT_EQ(gap.probDensity(0.5f, index), 0.f);
	EXPECT_EQ(index, 1);
	MTwister rng(5);
	for(int i = 0; i < 2000; ++i)
	{
		const float x = gap.sample(rng.unitRandom() * 0.9999f, index);
		EXPECT_TRUE(x < 1.f / 3.f || x >= 2.f / 3.f) << x;
		EXPECT_NE(index, 1);
	}
}

TEST(AdaptiveDistribution, HistogramMatchesProbDensity)
{
	MTwister rng(8);
	std::vector<float> w(40);
	// Every seventh weight, from index 3 on, is zero, so the test also covers gaps; the others
	// tend to grow with i, which gives an uneven shape.
	for(size_t i = 0; i < w.size(); ++i)
		w[i] = i % 7 == 3 ? 0.f : rng.unitRandom() * (1.f + (float)i);
	for(float tolerance : {0.f, 0.01f})
	{
		std::vector<AdaptiveDistribution::Range> ranges;
		const AdaptiveDistribution d(w, tolerance, ranges);
		const size_t bins = 80;
		std::vector<double> observed(bins, 0.0), expected(bins, 0.0);
		const int num = 100000;
		for(size_t b = 0; b < bins; ++b)
		{
			// Integrate the piecewise-constant density over the bin.
			for(int k = 0; k < 64; ++k)
			{
				int index;
				// Averages the density at 64 midpoints, then multiplies by the bin width 1/80 and
				// the sample count. A density of 1 would give 100000 / 80 = 1250 expected samples.
				expected[b] += d.probDensity(((float)b + (k + 0.5f) / 64.f) / bins, index) / 64.0 / bins * num;
			}
		}
		for(int i = 0; i < num; ++i)
		{
			int index;
			const float x = d.sample(rng.unitRandom(), index);
			if(index < 0)
				continue; // u at or above the last knot
			int density_index;
			EXPECT_GT(d.probDensity(x, density_index), 0.f);
			// The min keeps a value that rounds up to 80 inside the last bin.
			observed[std::min(bins - 1, (size_t)(x * bins))] += 1;
		}
		EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));
	}
}

TEST(AdaptiveDistribution2D, BucketsAndDensity)
{
	// Rows 0-1 identical (one band at a coarse tolerance), row 2 black, row 3 different.
	Array2d<float> w(3, 4);
	const float vals[12] = {1, 2, 3, 1, 2, 3, 0, 0, 0, 4, 0, 1};
	std::memcpy(w.getData(), vals, sizeof(vals));
	std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;
	// Bucket numbers start at 10. Rows 0 and 1 take three each, giving 13 and 16; the black row
	// takes none, so row 3 starts at 16 too. A zero cell in a row that is not black still gets a
	// bucket.
	const AdaptiveDistribution2D d(w, 0.f, 10, buckets);
	ASSERT_EQ(buckets.size(), 4u);
	const std::vector<uint32_t> first = d.getFirstBuckets();
	ASSERT_EQ(first.size(), 4u);
	EXPECT_EQ(first[0], 10u);
	EXPECT_EQ(first[1], 13u);
	EXPECT_EQ(first[2], 16u); // the black row: an empty column distribution, no buckets
	EXPECT_TRUE(buckets[2].empty());
	EXPECT_EQ(first[3], 16u);
	EXPECT_EQ(buckets[3].size(), 3u);
	EXPECT_EQ(buckets[3][1].x_range.start, 1u);
	EXPECT_EQ(buckets[3][1].y_range.start, 3u);

	unsigned int c, g;
	// y = 0.6 over four rows is 2.4, so this is the black row 2 and the lookup fails. At (0.9,
	// 0.8) the products are 2.7 and 3.2, hence column 2 and row 3.
	EXPECT_FALSE(d.getIndicesForPosition(Vec2<float>(0.5f, 0.6f), c, g));
	EXPECT_EQ(d.probDensity(Vec2<float>(0.5f, 0.6f)), 0.f);
	ASSERT_TRUE(d.getIndicesForPosition(Vec2<float>(0.9f, 0.8f), c, g));
	EXPECT_EQ(c, 2u);
	EXPECT_EQ(g, 3u);
	// Density = weight / total * cells.
	EXPECT_NEAR(d.probDensity(Vec2<float>(0.1f, 0.9f)), 4.f / 17.f * 12.f, 1e-4);

	// Histogram over the cells.
	MTwister rng(2);
	std::vector<double> observed(12, 0.0), expected(12);
	const int num = 60000;
	for(int i = 0; i < 12; ++i)
		expected[i] = vals[i] / 17.0 * num;
	for(int i = 0; i < num; ++i)
	{
		Vec2<float> p;
		if(!d.sample(Vec2<float>(rng.unitRandom(), rng.unitRandom()), p))
			continue;
		EXPECT_GT(d.probDensity(p), 0.f);
		observed[std::min(3, (int)(p.y * 4)) * 3 + std::min(2, (int)(p.x * 3))] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));

	// Coarse tolerance: the two equal rows merge into one band.
	std::vector<std::vector<AdaptiveDistribution2D::Range2>> coarse_buckets;
	const AdaptiveDistribution2D coarse(w, 0.5f, 0, coarse_buckets);
	EXPECT_LT(coarse.getFirstBuckets().size(), 4u);

	Array2d<float> black(5, 5);
	std::fill(black.getData(), black.getData() + 25, 0.f);
	std::vector<std::vector<AdaptiveDistribution2D::Range2>> none;
	const AdaptiveDistribution2D empty(black, 0.f, 0, none);
	Vec2<float> p;
	EXPECT_FALSE(empty.sample(Vec2<float>(0.5f, 0.5f), p));
	EXPECT_EQ(empty.probDensity(Vec2<float>(0.5f, 0.5f)), 0.f);
	EXPECT_TRUE(none.empty());
}

TEST(AdaptiveDistribution2D, StreamRoundTripIsByteForByte)
{
	MTwister rng(4);
	Array2d<float> w(16, 9);
	for(size_t i = 0; i < 16 * 9; ++i)
		w.getData()[i] = i % 5 == 0 ? 0.f : rng.unitRandom();
	std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;
	const AdaptiveDistribution2D d(w, 0.1f, 3, buckets);
	const std::string bytes = bytesOf(d);
	std::istringstream in(bytes);
	const AdaptiveDistribution2D back(in);
	// Comparing the bytes covers the whole written state, including parts that have no accessor.
	EXPECT_EQ(bytesOf(back), bytes);
	EXPECT_EQ(back.getFirstBuckets(), d.getFirstBuckets());
	const Vec2<float> q(0.3f, 0.7f);
	EXPECT_EQ(back.probDensity(q), d.probDensity(q));

	std::ostringstream bad;
	bad.setstate(std::ios::badbit);
	EXPECT_THROW(d.serialise(bad), StreamUtils::StreamUtilsExcep);
}

TEST(AdaptiveDistribution2D, CorruptStreamsAreRefused)
{
	MTwister rng(6);
	Array2d<float> w(6, 4);
	for(size_t i = 0; i < 24; ++i)
		w.getData()[i] = rng.unitRandom();
	std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;
	const std::string good = bytesOf(AdaptiveDistribution2D(w, 0.f, 0, buckets));

	std::vector<std::string> cases;
	// The cuts run from an empty stream, through 3 bytes, too few for a 4-byte count, to a stream
	// lacking just its last byte.
	for(size_t cut : {0ul, 3ul, 20ul, good.size() / 2, good.size() - 1})
		cases.push_back(good.substr(0, cut));
	std::string huge; // a knot count far beyond the stream
	put<uint32_t>(huge, 0xFFFFFFF0u);
	cases.push_back(huge);
	std::string descending; // knots not ascending
	put<uint32_t>(descending, 3);
	for(float v : {0.f, 0.f, 0.8f, 0.5f, 0.5f, 1.f})
		put(descending, v);
	cases.push_back(descending);
	std::string mismatch = good; // K different from G
	const uint32_t g = 4;
	// The stream ends with a 4-byte count and four bucket numbers, so the count sits 20 bytes from
	// the end. It is changed from 4 to 5; the length is passed explicitly because the bytes
	// contain zeros.
	std::memcpy(&mismatch[mismatch.size() - sizeof(uint32_t) * (g + 1)], "\x05\x00\x00\x00", 4);
	cases.push_back(mismatch);

	for(const std::string& c : cases)
	{
		std::istringstream in(c);
		EXPECT_THROW(AdaptiveDistribution2D d(in), StreamUtils::StreamUtilsExcep) << c.size();
		// The same bytes again without a known length: the error must then come from the reads
		// themselves.
		UnseekableBuf buf(c);
		std::istream unseekable(&buf);
		EXPECT_THROW(AdaptiveDistribution2D d(unseekable), StreamUtils::StreamUtilsExcep) << c.size();
	}
	UnseekableBuf buf(good);
	std::istream unseekable(&buf);
	// An intact stream must still load when its length cannot be found out.
	EXPECT_EQ(bytesOf(AdaptiveDistribution2D(unseekable)), good);
}
