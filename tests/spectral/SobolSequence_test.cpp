#include "spectral/SampleServer.h"
#include "spectral/SobolSequence.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace
{
std::vector<std::string> tableLines()
{
	std::vector<std::string> lines;
	std::istringstream s(SobolSequence::direction_table);
	std::string line;
	while(std::getline(s, line))
		lines.push_back(line);
	return lines;
}

// Whitespace-separated fields of a line.
std::vector<std::string> fields(const std::string& line)
{
	std::istringstream s(line);
	std::vector<std::string> out;
	std::string f;
	while(s >> f)
		out.push_back(f);
	return out;
}

// True when the 2^k points (x, y) (32-bit fixed point) form a (t, k, 2)-net: every elementary
// interval of area 2^(t-k), for all splits 2^a x 2^(k-t-a), holds exactly 2^t points.
bool isNet(const std::vector<std::pair<uint32_t, uint32_t>>& points, int k, int t)
{
	const int m = k - t;
	for(int a = 0; a <= m; ++a)
	{
		std::vector<int> cells((size_t)1 << m, 0);
		for(const auto& [x, y] : points)
		{
			const uint64_t cx = a == 0 ? 0 : x >> (32 - a);
			const uint64_t cy = a == m ? 0 : y >> (32 - (m - a));
			if(++cells[(cx << (m - a)) | cy] > (1 << t))
				return false;
		}
	}
	return true;
}
} // namespace

TEST(SobolSequence, DirectionTableRows)
{
	const std::vector<std::string> lines = tableLines();
	ASSERT_EQ(lines.size(), 100u);
	EXPECT_EQ(lines[0], "d       s       a       m_i");
	const char* const expected[] = {"2 1 0 1",     "3 2 1 1 3",     "4 3 1 1 3 1",
	                                "5 3 2 1 1 1", "6 4 1 1 1 3 3", "7 4 4 1 3 5 13"};
	for(int i = 0; i < 6; ++i)
	{
		std::vector<std::string> f = fields(lines[i + 1]);
		std::string joined;
		for(const std::string& s : f)
			joined += (joined.empty() ? "" : " ") + s;
		EXPECT_EQ(joined, expected[i]);
	}
	EXPECT_EQ(fields(lines[99]), fields("100 9 244 1 1 5 5 11 5 45 117 217"));
	// Columns padded to eight characters; every row has d, s, a and s numbers m_1 .. m_s, m_k odd and < 2^k.
	EXPECT_EQ(lines[1].substr(0, 24), "2       1       0       ");
	for(int d = 2; d <= 100; ++d)
	{
		const std::vector<std::string> f = fields(lines[d - 1]);
		ASSERT_GE(f.size(), 4u);
		EXPECT_EQ(std::stoi(f[0]), d);
		const int s = std::stoi(f[1]);
		ASSERT_EQ((int)f.size(), 3 + s) << d;
		for(int k = 1; k <= s; ++k)
		{
			const int m = std::stoi(f[2 + k]);
			EXPECT_TRUE(m % 2 == 1 && m < (1 << k)) << d << " m_" << k;
		}
	}
}

// The first 2^k points (the offsets aside): dimensions 0 and 1 form a (0, k, 2)-net; every other
// consecutive pair of the table's dimensions a (t, k, 2)-net with small t (at most 5 up to
// k = 12, where independent random points would have t near k); every dimension alone is
// stratified into 2^k intervals.
TEST(SobolSequence, NetStratification)
{
	MTwister rng(1);
	SobolSequence seq(0xFFFFFFFFu, 32, rng);
	EXPECT_EQ(seq.getNumBits(), 32u);
	const int max_k = 12;
	std::vector<std::vector<uint32_t>> state(32);
	std::vector<float> point(32);
	for(int i = 0; i < (1 << max_k); ++i)
	{
		seq.evalPoints(point.data());
		for(int d = 0; d < 32; ++d)
			state[d].push_back(seq.getState()[d]);
	}
	for(int d = 0; d < 32; d += 2)
		for(int k = 1; k <= max_k; ++k)
		{
			std::vector<std::pair<uint32_t, uint32_t>> pts, pts_1d;
			for(int i = 0; i < (1 << k); ++i)
			{
				pts.emplace_back(state[d][i], state[d + 1][i]);
				pts_1d.emplace_back(state[d][i], 0u);
			}
			EXPECT_TRUE(isNet(pts, k, d == 0 ? 0 : std::min(k, 5)))
			    << "dimensions " << d << ", " << d + 1 << ", k = " << k;
			// (0, k, 1): with a = k every interval is one of 2^k along x.
			std::vector<int> cells(1 << k, 0);
			for(const auto& p : pts_1d)
				++cells[p.first >> (32 - k)];
			EXPECT_EQ(*std::max_element(cells.begin(), cells.end()), 1) << "dimension " << d << ", k = " << k;
		}
}

// The direction numbers V[d][k] = m_k 2^(32-k), with m_k from the recurrence on the integers
// m_k = 2 a_1 m_(k-1) ^ 4 a_2 m_(k-2) ^ ... ^ 2^(s-1) a_(s-1) m_(k-s+1) ^ 2^s m_(k-s) ^ m_(k-s).
TEST(SobolSequence, DirectionNumbersFollowTheRecurrence)
{
	MTwister rng(1);
	SobolSequence seq(0xFFFFFFFFu, 40, rng);
	const std::vector<std::string> lines = tableLines();
	for(unsigned d = 1; d < 40; ++d)
	{
		const std::vector<std::string> f = fields(lines[d]);
		const unsigned s = std::stoul(f[1]), a = std::stoul(f[2]);
		std::vector<uint64_t> m(33, 0);
		for(unsigned k = 1; k <= s; ++k)
			m[k] = std::stoul(f[2 + k]);
		for(unsigned k = s + 1; k <= 32; ++k)
		{
			m[k] = (m[k - s] << s) ^ m[k - s];
			for(unsigned j = 1; j < s; ++j)
				if((a >> (s - 1 - j)) & 1)
					m[k] ^= m[k - j] << j;
		}
		for(unsigned k = 1; k <= 32; ++k)
			ASSERT_EQ(seq.getDirectionNumber(d, k), (uint32_t)(m[k] << (32 - k))) << "d " << d << " k " << k;
	}
	EXPECT_EQ(seq.getDirectionNumber(2, 3), 3u << 29);
	EXPECT_EQ(seq.getDirectionNumber(2, 4), 9u << 28);

	// With few bits, rows of higher degree are used only up to m_L and the rows after them
	// are still read in step.
	SobolSequence small(4, 100, rng);
	ASSERT_EQ(small.getNumBits(), 3u);
	for(unsigned d = 1; d < 100; ++d)
	{
		const std::vector<std::string> f = fields(lines[d]);
		const unsigned s = std::stoul(f[1]);
		for(unsigned k = 1; k <= std::min(s, 3u); ++k)
			EXPECT_EQ(small.getDirectionNumber(d, k), (uint32_t)std::stoul(f[2 + k]) << (32 - k)) << d;
	}
}

TEST(SobolSequence, ValuesAreStateRotatedByOffsets)
{
	MTwister rng(7);
	SobolSequence seq(0xFFFFFFFFu, 5, rng);
	std::vector<uint32_t> offsets(seq.getOffsets(), seq.getOffsets() + 5);
	// Offsets are the first draws of the generator, in dimension order.
	MTwister check(7);
	for(int d = 0; d < 5; ++d)
		EXPECT_EQ(offsets[d], (uint32_t)check.genrand_int32());

	float p[5];
	seq.evalPoints(p);
	for(int d = 0; d < 5; ++d)
		EXPECT_EQ(p[d], (float)offsets[d] * 2.3283064365386963e-10f); // the first point is the offsets alone
	for(int i = 0; i < 100; ++i)
	{
		seq.evalPoints(p);
		for(int d = 0; d < 5; ++d)
		{
			EXPECT_EQ(p[d], (float)(uint32_t)(seq.getState()[d] + offsets[d]) * 2.3283064365386963e-10f);
			EXPECT_TRUE(p[d] >= 0.f && p[d] <= 1.f);
		}
	}
	// Dimension 0 is the van der Corput sequence in Gray-code order.
	EXPECT_EQ(seq.getDirectionNumber(0, 1), 0x80000000u);
	EXPECT_EQ(seq.getDirectionNumber(0, 32), 1u);
	EXPECT_EQ(seq.getDirectionNumber(1, 2), 3u << 30);
}

// With num_points = 2^L the last point uses direction number L + 1; the ninth call wraps.
TEST(SobolSequence, PowerOfTwoPointCountWraps)
{
	MTwister rng(3);
	SobolSequence seq(8, 4, rng);
	EXPECT_EQ(seq.getNumBits(), 4u);
	std::vector<uint32_t> first_offsets(seq.getOffsets(), seq.getOffsets() + 4);
	float p[4];
	std::vector<uint32_t> states;
	for(int i = 0; i < 9; ++i)
	{
		seq.evalPoints(p);
		states.push_back(seq.getState()[0]);
	}
	EXPECT_EQ(seq.getIndex(), 0u);
	EXPECT_NE(std::vector<uint32_t>(seq.getOffsets(), seq.getOffsets() + 4), first_offsets);
	EXPECT_EQ(states[8], 0x30000000u); // Gray code of 8 is 1100b: V[3] ^ V[4], V[4] = 2^28
	seq.evalPoints(p);
	EXPECT_EQ(p[0], (float)seq.getOffsets()[0] * 2.3283064365386963e-10f);
	EXPECT_EQ(seq.getIndex(), 1u);
}

TEST(SobolSequence, OffsetsRedrawnEvery2To28PointsKeepingTheState)
{
	MTwister rng(5);
	SobolSequence seq(0xFFFFFFFFu, 1, rng);
	float p;
	uint32_t offset = seq.getOffsets()[0];
	for(uint32_t i = 0; i < SobolSequence::offset_redraw_period - 1; ++i)
		seq.evalPoints(&p);
	EXPECT_EQ(seq.getOffsets()[0], offset);
	const uint32_t state_before = seq.getState()[0];
	seq.evalPoints(&p); // advances the index to 2^28
	EXPECT_EQ(seq.getIndex(), SobolSequence::offset_redraw_period);
	EXPECT_NE(seq.getOffsets()[0], offset);
	EXPECT_NE(seq.getState()[0], 0u);
	EXPECT_NE(seq.getState()[0], state_before);
}

// The server's entries are the points evalPoints gives, stamped 0, for dimension counts with and without a
// remainder of four, also over entries a Metropolis step had stamped.
TEST(SobolSequence, ServerEntriesAreThePoints)
{
	for(unsigned int dims : {1u, 4u, 7u, 32u})
	{
		MTwister rng_a(19), rng_b(19);
		SobolSequence a(0xFFFFFFFFu, dims, rng_a), b(0xFFFFFFFFu, dims, rng_b);
		SampleServer server;
		std::vector<float> p(dims);
		for(int i = 0; i < 300; ++i)
		{
			for(unsigned int j = 0; j < server.getCount(); ++j)
				server.getEntries()[j].stamp = 5;
			a.evalPoints(p.data());
			b.initSamples(server, false, 0);
			ASSERT_EQ(server.getCount(), dims);
			for(unsigned int j = 0; j < dims; ++j)
			{
				EXPECT_EQ(server.getEntries()[j].value, p[j]) << dims << " " << i << " " << j;
				EXPECT_EQ(server.getEntries()[j].stamp, 0u);
			}
		}
	}
}

TEST(SobolSequence, ResetAndServer)
{
	MTwister rng(11);
	SobolSequence seq(1000, 32, rng);
	SampleServer server;
	seq.initSamples(server, false, 0);
	EXPECT_EQ(server.getCount(), 32u);
	EXPECT_GE(server.getCapacity(), 32u);
	for(unsigned int j = 0; j < 32; ++j)
	{
		EXPECT_EQ(server.getEntries()[j].value, (float)seq.getOffsets()[j] * 2.3283064365386963e-10f);
		EXPECT_EQ(server.getEntries()[j].stamp, 0u);
	}
	seq.initSamples(server, true, 77);
	EXPECT_EQ(seq.getIndex(), 2u);
	seq.reset();
	EXPECT_EQ(seq.getIndex(), 0u);
}

TEST(SobolSequence, RejectsMoreThan100Dimensions)
{
	MTwister rng(1);
	EXPECT_NO_THROW(SobolSequence(16, 100, rng));
	EXPECT_THROW(SobolSequence(16, 101, rng), SobolSequenceExcep);
	// Dimension 100's direction numbers are read from the last row.
	SobolSequence seq(1u << 20, 100, rng);
	EXPECT_EQ(seq.getDirectionNumber(99, 9), 217u << 23);
}
