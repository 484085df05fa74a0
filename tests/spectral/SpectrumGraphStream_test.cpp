/*
 * Tests the binary form of a spectrum graph by writing one to a string, reading it back, and
 * damaging chosen bytes to see which error each kind of damage gives. The stream holds a 20-byte
 * header starting with a magic number and a version, then the values as four-byte floats, then a
 * closing sentinel word. The reader reports the first check that fails, so the expected messages
 * also fix the order of those checks.
 */
#include "spectral/SpectrumGraph.h"
#include "utils/Exception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace
{
std::string serialised(const SpectrumGraph& g)
{
	std::ostringstream s(std::ios::binary);
	g.writeToStream(s);
	return s.str();
}

// Overwrites sizeof(T) bytes in native byte order. The range from offset must already lie inside
// the string, as nothing here grows it.
template <class T>
void poke(std::string& bytes, size_t offset, T v)
{
	std::memcpy(&bytes[offset], &v, sizeof(T));
}

// Reads bytes into a fresh graph; returns the exception message, or "" on success.
std::string readError(const std::string& bytes, SpectrumGraph& g)
{
	// Only the library's own exception type is turned into text; anything else escapes and fails
	// the calling test.
	std::istringstream s(bytes, std::ios::binary);
	try
	{
		g.readFromStream(s);
	}
	catch(const Tavrin::Exception& e)
	{
		return e.what();
	}
	return "";
}

const double values[5] = {0.5, 1.5, -2.0, 1e-3, 7.25};
// Byte position of the value count, the last four bytes of the header.
const size_t count_offset = 16;
const size_t header_size = 20;
} // namespace

TEST(SpectrumGraphStream, RoundTrip)
{
	const SpectrumGraph g(380.5f, 720.25f, 5, values, 1.0);
	const std::string bytes = serialised(g);
	// 20 header bytes + 5 values of 4 bytes + 4 sentinel bytes = 44.
	ASSERT_EQ(bytes.size(), header_size + 5 * 4 + 4);
	uint32_t magic;
	std::memcpy(&magic, bytes.data(), 4);
	EXPECT_EQ(magic, 9389596u);

	SpectrumGraph r;
	EXPECT_EQ(readError(bytes, r), "");
	EXPECT_EQ(r.getStart(), g.getStart());
	EXPECT_EQ(r.getEnd(), g.getEnd());
	EXPECT_EQ(r.getCount(), 5);
	// Exact comparison works because the graph already holds floats, so writing them loses
	// nothing.
	EXPECT_EQ(r.getValueVector(), g.getValueVector());
	EXPECT_EQ(r.getStep(), g.getStep());
	EXPECT_EQ(r.getValueForWavelen(500.f), g.getValueForWavelen(500.f));
}

TEST(SpectrumGraphStream, BadStreamsGiveTheirMessages)
{
	const SpectrumGraph g(400.f, 700.f, 5, values, 1.0);
	const std::string good = serialised(g);

	struct Case
	{
		const char* what;
		std::string bytes;
		const char* message;
	};
	std::vector<Case> cases;
	// Works on a copy of the good bytes, so each case carries exactly one wrong word.
	auto with = [&](size_t offset, uint32_t v)
	{
		std::string b = good;
		poke(b, offset, v);
		return b;
	};
	cases.push_back({"magic", with(0, 9389597u), "Bad magic number."});
	cases.push_back({"version", with(4, 2u), "Bad version."});
	cases.push_back({"count 1000000", with(count_offset, 1000000u), "Bad num values."});
	cases.push_back({"negative count", with(count_offset, (uint32_t)-1), "Bad num values."});
	cases.push_back({"count 0", with(count_offset, 0u), "Bad num values."});
	cases.push_back({"count 1", with(count_offset, 1u), "Bad num values."});
	// 999999 is the largest count tried and passes the range check, while 1000000 does not. The
	// missing data then shows up only at the sentinel check.
	cases.push_back({"count larger than the data", with(count_offset, 999999u), "Bad end sentinal value."});
	cases.push_back({"last word", with(good.size() - 4, 0x13A33ABBu), "Bad end sentinal value."});
	cases.push_back({"empty", "", "Bad magic number."});
	cases.push_back({"only magic", good.substr(0, 4), "Bad version."});
	cases.push_back({"header only", good.substr(0, header_size), "Bad end sentinal value."});
	// Six bytes are one and a half values, so the data ends in the middle of a float.
	cases.push_back({"truncated values", good.substr(0, header_size + 6), "Bad end sentinal value."});
	cases.push_back({"no sentinel", good.substr(0, good.size() - 4), "Bad end sentinal value."});

	for(const Case& c : cases)
	{
		SCOPED_TRACE(c.what);
		// A failed read leaves the object as it was.
		const double old_values[2] = {1.0, 2.0};
		SpectrumGraph r(100.f, 200.f, 2, old_values, 1.0);
		EXPECT_EQ(readError(c.bytes, r), c.message);
		EXPECT_EQ(r.getStart(), 100.f);
		EXPECT_EQ(r.getCount(), 2);
		// 150 is halfway between the ends 100 and 200, giving the mean of the old values 1 and 2.
		EXPECT_EQ(r.getValueForWavelen(150.f), 1.5f);
	}
}

TEST(SpectrumGraphStream, WriteToAFailedStreamThrows)
{
	const SpectrumGraph g(400.f, 700.f, 5, values, 1.0);
	std::ostringstream s;
	s.setstate(std::ios::badbit);
	EXPECT_THROW(g.writeToStream(s), Tavrin::Exception);
}
