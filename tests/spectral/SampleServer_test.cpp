/*
 * Tests a growing list of random numbers that are drawn on first request and then kept, each with
 * a step stamp. Without an owner a stored value stays as it is; with one, an entry behind the
 * owner's current step is brought up to date by repeated mutate() calls or by a new draw. Expected
 * values come from a copy of the generator, so the tests depend on the exact order in which the
 * server draws. A wrapper reads a server through an index and a stride.
 */
#include "spectral/SampleServer.h"
#include "spectral/SampleServerWrapper.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

namespace
{
// A Metropolis owner whose mutation counts its calls and adds a small constant.
class FakeOwner : public MutationOwner
{
public:
	uint64_t getCurrentStep() const override { return cur; }
	uint64_t getLastLargeStep() const override { return last_large; }
	float mutate(float value, float) const override
	{
		++num_mutations;
		return value + 1e-6f;
	}

	uint64_t cur = 0;
	uint64_t last_large = 0;
	// Mutable because mutate() is const and still has to count.
	mutable int num_mutations = 0;
};

// The next n unit randoms of a generator, drawn from a copy.
std::vector<float> nextRandoms(const MTwister& rng, int n)
{
	// Advancing the copy leaves the caller's generator at the position the server will draw from.
	MTwister copy = rng;
	std::vector<float> v;
	for(int i = 0; i < n; ++i)
		v.push_back(copy.unitRandom());
	return v;
}
} // namespace

TEST(SampleServer, WithoutOwnerEntriesAreDrawnOnceInIndexOrder)
{
	MTwister rng(1);
	SampleServer server;
	EXPECT_EQ(server.getCapacity(), 4u);
	// Must be taken before getSample(), which advances rng.
	const std::vector<float> expected = nextRandoms(rng, 11);
	// Asking an empty server for index 10 fills entries 0 to 10 with eleven draws and returns the
	// last.
	EXPECT_EQ(server.getSample(10, rng), expected[10]);
	ASSERT_EQ(server.getCount(), 11u);
	EXPECT_GE(server.getCapacity(), 11u);
	for(unsigned i = 0; i < 11; ++i)
	{
		EXPECT_EQ(server.getEntries()[i].value, expected[i]);
		EXPECT_EQ(server.getEntries()[i].stamp, 0u);
		EXPECT_EQ(server.getSample(i, rng), expected[i]); // never redrawn
	}
	// clear() empties the list but does not rewind the generator, so entry 0 then takes the next
	// number, not the first one again.
	const std::vector<float> after_clear = nextRandoms(rng, 1);
	server.clear();
	EXPECT_EQ(server.getSample(0, rng), after_clear[0]);
	EXPECT_EQ(server.getCount(), 1u);
}

TEST(SampleServer, StaleEntriesAreMutatedOrRedrawn)
{
	struct Case
	{
		// A stamp before last_large, or more than 1000 steps behind cur, leads to a redraw.
		// Otherwise mutate() runs once for each step of difference, and not at all when the stamp
		// is not behind.
		uint64_t stamp, cur, last_large;
		int mutations;
		bool redrawn;
	};
	const Case cases[] = {
	    {1000, 1999, 0, 999, false},  // 999 steps behind
	    {1000, 2000, 0, 1000, false}, // exactly 1000: still replayed
	    {1000, 2001, 0, 0, true},     // 1001: redrawn
	    {1000, 1005, 1001, 0, true},  // stamped before the last large step
	    {1001, 1005, 1001, 4, false}, // stamped at the last large step
	    {1000, 1000, 0, 0, false},    // up to date
	    {1200, 1000, 0, 0, false},    // newer than the current step
	};
	for(const Case& c : cases)
	{
		SCOPED_TRACE(testing::Message() << c.stamp << " " << c.cur << " " << c.last_large);
		FakeOwner owner;
		MTwister rng(5);
		SampleServer server;
		server.setOwner(&owner);
		// Setting the count makes entry 0 exist without a draw, so the case can choose its value
		// and stamp.
		server.setCount(1);
		server.getEntries()[0] = {0.5f, c.stamp};
		owner.cur = c.cur;
		owner.last_large = c.last_large;
		const std::vector<float> draws = nextRandoms(rng, 1);
		const float v = server.getSample(0, rng);
		EXPECT_EQ(owner.num_mutations, c.mutations);
		if(c.redrawn)
		{
			EXPECT_EQ(v, draws[0]);
		}
		else if(c.mutations == 0)
		{
			EXPECT_EQ(v, 0.5f);
		}
		// The stamp moves up to the current step but never back: 1200 stays 1200 when the current
		// step is 1000.
		EXPECT_EQ(server.getEntries()[0].stamp, std::max(c.stamp, c.cur));
		// Once brought up to date the entry stays.
		owner.num_mutations = 0;
		EXPECT_EQ(server.getSample(0, rng), v);
		EXPECT_EQ(owner.num_mutations, 0);
	}
}

TEST(SampleServer, AppendedEntriesCarryTheCurrentStep)
{
	FakeOwner owner;
	owner.cur = 77;
	MTwister rng(3);
	SampleServer server;
	server.setOwner(&owner);
	// One request appends entries 0, 1 and 2, and the skipped ones must be stamped as well as the
	// one returned.
	server.getSample(2, rng);
	for(unsigned i = 0; i < 3; ++i)
		EXPECT_EQ(server.getEntries()[i].stamp, 77u);
}

TEST(SampleServer, PairReadOrder)
{
	// On an empty server the pair appends entries 0 and 1 in that order.
	MTwister rng(8);
	SampleServer server;
	const std::vector<float> draws = nextRandoms(rng, 2);
	// The last two arguments are the start index and the stride. A pair reads entries index and
	// index + stride, then index moves on by two strides.
	SampleServerWrapper w(server, rng, 0, 1);
	const Vec2<float> p = w.nextSamplePair();
	EXPECT_EQ(p.x, draws[0]);
	EXPECT_EQ(p.y, draws[1]);
	EXPECT_EQ(w.index, 2u);
	// Whichever operand runs first appends entry 2 and the other reads it back, so their order
	// does not matter.
	EXPECT_EQ(w.nextSample(), server.getSample(2, rng));
	EXPECT_EQ(w.index, 3u);

	// With both entries stale, entry i + stride takes the generator's numbers first.
	FakeOwner owner;
	// 5000 steps past the stamps of 0 is beyond the limit of 1000, so reading an entry redraws it
	// and uses up one number.
	owner.cur = 5000;
	SampleServer stale;
	stale.setOwner(&owner);
	stale.setCount(4);
	for(unsigned i = 0; i < 4; ++i)
		stale.getEntries()[i] = {0.f, 0};
	const std::vector<float> redraws = nextRandoms(rng, 2);
	SampleServerWrapper sw(stale, rng, 1, 2);
	const Vec2<float> q = sw.nextSamplePair();
	EXPECT_EQ(q.y, redraws[0]); // entry 3
	EXPECT_EQ(q.x, redraws[1]); // entry 1
	EXPECT_EQ(sw.index, 5u);
}

TEST(SampleServer, CopyAndGrowth)
{
	SampleServer empty;
	// A copy of an empty server has no storage, although a newly built one has room for 4 entries.
	const SampleServer copy(empty);
	EXPECT_EQ(copy.getCount(), 0u);
	EXPECT_EQ(copy.getCapacity(), 0u);
	EXPECT_EQ(copy.getEntries(), nullptr);

	MTwister rng(4);
	SampleServer grown(copy);
	EXPECT_EQ(grown.getSample(0, rng), nextRandoms(MTwister(4), 1)[0]);
	// Half of a zero capacity adds nothing, so growth must fall back on the requested count of 1.
	EXPECT_EQ(grown.getCapacity(), 1u);

	FakeOwner owner;
	SampleServer s;
	s.setOwner(&owner);
	s.setCount(4);
	s.setCount(5); // max(5, 4 + 2)
	EXPECT_EQ(s.getCapacity(), 6u);
	// 20 is more than 6 + 3, so the capacity becomes exactly the requested count.
	s.setCount(20);
	EXPECT_EQ(s.getCapacity(), 20u);
	for(unsigned i = 0; i < 20; ++i)
		s.getEntries()[i] = {(float)i, i};
	SampleServer c(s);
	// The copy refers to the same owner object, which must therefore outlive both servers while
	// they use it.
	EXPECT_EQ(c.getOwner(), &owner);
	EXPECT_EQ(c.getCapacity(), 20u);
	EXPECT_EQ(c.getEntries()[19].value, 19.f);
	EXPECT_EQ(c.getEntries()[19].stamp, 19u);
	SampleServer assigned;
	assigned = c;
	EXPECT_EQ(assigned.getCount(), 20u);
	EXPECT_EQ(assigned.getEntries()[7].value, 7.f);
}

TEST(SampleServer, DebugPrint)
{
	SampleServer s;
	testing::internal::CaptureStdout();
	s.debugPrint();
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "metropolis_renderer != NULL: 0\n\n");
}
