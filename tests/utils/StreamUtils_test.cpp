/*
 * Checks StreamUtils' raw binary reads and writes on string streams, and its error report on a
 * buffer that accepts nothing. Writes go out first and checkWrite is called afterwards to turn a
 * failed stream into an exception.
 */
#include "utils/StreamUtils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace
{

// A stream buffer that refuses every write, as a full disk does.
class FailingBuf : public std::streambuf
{
protected:
	int_type overflow(int_type) override { return traits_type::eof(); }
	std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

} // namespace

TEST(StreamUtils, RawLittleEndianRoundTrip)
{
	std::ostringstream out;
	StreamUtils::writeBasic(out, (uint32_t)0x04030201u);
	StreamUtils::writeBasic(out, 1.5f);
	const std::vector<int32_t> values = {-1, 7};
	StreamUtils::writeArray(out, values.data(), values.size());
	// A count of zero adds nothing: 4 + 4 + 2 * 4 gives the 16 bytes expected below.
	StreamUtils::writeArray(out, values.data(), 0);
	StreamUtils::checkWrite(out);

	const std::string bytes = out.str();
	ASSERT_EQ(bytes.size(), 16u);
	EXPECT_EQ(bytes.substr(0, 4), std::string("\x01\x02\x03\x04", 4));
	// 1.5f is 0x3FC00000, stored lowest byte first.
	EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\xC0\x3F", 4));
	EXPECT_EQ(bytes.substr(8, 4), std::string("\xFF\xFF\xFF\xFF", 4));

	std::istringstream in(bytes);
	uint32_t u = 0;
	float f = 0;
	std::vector<int32_t> back(2);
	StreamUtils::readBasic(in, u);
	StreamUtils::readBasic(in, f);
	StreamUtils::readArray(in, back.data(), back.size());
	EXPECT_EQ(u, 0x04030201u);
	EXPECT_EQ(f, 1.5f);
	EXPECT_EQ(back, values);
	// Reading exactly the last byte does not set end-of-file; the next read does.
	EXPECT_TRUE(in.good());

	// Reading checks nothing: a short stream only leaves the stream failed.
	StreamUtils::readBasic(in, u);
	EXPECT_TRUE(in.fail());
}

TEST(StreamUtils, FailedWriteThrows)
{
	FailingBuf buf;
	std::ostream out(&buf);
	// The failed write itself must not throw, since it stands outside the try block.
	StreamUtils::writeBasic(out, 42);
	try
	{
		StreamUtils::checkWrite(out);
		FAIL() << "no exception";
	}
	catch(const StreamUtils::StreamUtilsExcep& e)
	{
		EXPECT_EQ(e.what(), "Write to stream failed.");
	}
}
