/*
 * Pins the bytes that Packet writes and the way its reads fail. Writes append at the end while
 * reads advance a separate index, so a packet can be filled and then read back from its start.
 * Refused reads throw MyStreamExcep, which a helper turns into text so that the tests can compare
 * failures as plain strings.
 */
#include "utils/Packet.h"

#include <gtest/gtest.h>

namespace
{

// Catches MyStreamExcep alone; an exception of another type escapes and fails the test. The fixed
// marker text stands for a call that returned normally.
template <class F>
std::string messageOf(F f)
{
	try
	{
		f();
	}
	catch(MyStreamExcep& e)
	{
		return e.what();
	}
	return "(no exception)";
}

Packet packetOf(const std::vector<unsigned char>& bytes)
{
	Packet p;
	p.write(bytes.data(), (int)bytes.size());
	return p;
}

} // namespace

TEST(UdpPacket, PacketLayoutIsBigEndian)
{
	Packet p;
	p.write(7);
	p.write(1.0f);
	p.write((unsigned short)513);
	p.write(std::string("ab"));
	// The int 7 takes four bytes, 1.0f is 0x3F800000, and 513 is 2 * 256 + 1. The string is a
	// four-byte length and its characters, with no terminating zero, which makes 16 bytes in all.
	const std::vector<unsigned char> expected = {0, 0, 0, 7, 0x3F, 0x80, 0, 0, 2, 1, 0, 0, 0, 2, 0x61, 0x62};
	EXPECT_EQ(p.getData(), expected);

	int i;
	float f;
	unsigned short us;
	std::string s;
	p.readTo(i);
	p.readTo(f);
	p.readTo(us);
	p.readTo(s, 10);
	EXPECT_EQ(i, 7);
	EXPECT_EQ(f, 1.0f);
	EXPECT_EQ(us, 513);
	EXPECT_EQ(s, "ab");
	EXPECT_EQ(p.getReadIndex(), 16);

	Packet q;
	q.write((char)-1);
	q.write((unsigned char)0x80);
	q.write(-2);
	q.write(-0.0f);
	// A null pointer with a count of zero adds nothing, so the expected bytes end with those of
	// -0.0f, whose sign bit survives as 0x80.
	q.write(nullptr, 0);
	const std::vector<unsigned char> expected_q = {0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0};
	EXPECT_EQ(q.getData(), expected_q);
	char c;
	q.readTo(c);
	EXPECT_EQ(c, (char)-1);
	// Steps over the 0x80 byte so that the int read starts at offset 2.
	q.readTo(c);
	q.readTo(i);
	EXPECT_EQ(i, -2);
}

TEST(UdpPacket, ReadPastEndLeavesPosition)
{
	Packet p = packetOf({9, 8, 7});
	int i;
	EXPECT_EQ(messageOf([&] { p.readTo(i); }), "read past end of packet.");
	EXPECT_EQ(p.getReadIndex(), 0);
	char c;
	p.readTo(c);
	EXPECT_EQ(c, 9);

	unsigned char buf[4] = {0, 0, 0, 0};
	EXPECT_EQ(messageOf([&] { p.readTo(buf, 3); }), "read past end of packet.");
	EXPECT_EQ(messageOf([&] { p.readTo(buf, -1); }), "read past end of packet.");
	// The lowest int has no positive counterpart, so a check that negated the count would
	// overflow.
	EXPECT_EQ(messageOf([&] { p.readTo(buf, -2147483647 - 1); }), "read past end of packet.");
	EXPECT_EQ(p.getReadIndex(), 1);
	p.readTo(buf, 2);
	EXPECT_EQ(buf[0], 8);
	EXPECT_EQ(buf[1], 7);
	EXPECT_EQ(buf[2], 0);
	// At the end of the packet a read of zero bytes still succeeds.
	p.readTo(buf, 0);
	EXPECT_EQ(messageOf([&] { p.readTo(c); }), "read past end of packet.");
	unsigned short us;
	float f;
	EXPECT_EQ(messageOf([&] { p.readTo(us); }), "read past end of packet.");
	EXPECT_EQ(messageOf([&] { p.readTo(f); }), "read past end of packet.");
}

TEST(UdpPacket, StringLengthIsChecked)
{
	const struct
	{
		int length;
		const char* result;
	} cases[] = {{11, "String was too long."}, {-1, "String was too long."}, {10, "0123456789"}, {0, ""}};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.length);
		Packet p;
		p.write(c.length);
		// Eleven characters are enough for every positive length in the table, so the refusal of
		// 11 comes from the limit of 10 and not from the end of the packet.
		p.write("0123456789X", 11);
		std::string s = "old";
		const std::string msg = messageOf([&] { p.readTo(s, 10); });
		if(msg == "(no exception)")
			EXPECT_EQ(s, c.result);
		else
		{
			EXPECT_EQ(msg, c.result);
			EXPECT_EQ(s, "old");
			EXPECT_EQ(p.getReadIndex(), 4) << "the length stays consumed";
		}
	}

	// A length within the limit but beyond the end of the packet.
	Packet p;
	p.write(5);
	p.write("ab", 2);
	std::string s;
	EXPECT_EQ(messageOf([&] { p.readTo(s, 10); }), "read past end of packet.");
}

TEST(UdpPacket, SizedTransferRefusesHugeCounts)
{
	Packet inner = packetOf({1, 2, 3});
	Packet carrier;
	inner.writeToStreamSized(carrier);
	inner.writeToStream(carrier);
	const std::vector<unsigned char> expected = {0, 0, 0, 3, 1, 2, 3, 1, 2, 3};
	EXPECT_EQ(carrier.getData(), expected);

	Packet back;
	// Takes the four-byte count and its three bytes, leaving the index at 7, where the unsized
	// copy begins.
	back.readFromStreamSize(carrier);
	EXPECT_EQ(back.getData(), inner.getData());
	EXPECT_EQ(back.getReadIndex(), 0);
	EXPECT_EQ(carrier.getReadIndex(), 7);

	for(int n : {1000001, -1, 2147483647})
	{
		SCOPED_TRACE(n);
		Packet bad;
		bad.write(n);
		Packet target = packetOf({5});
		// The packet holds a count and no data, so this message shows that the count is checked
		// before the data is read.
		EXPECT_EQ(messageOf([&] { target.readFromStreamSize(bad); }), "invalid packet size: " + std::to_string(n));
		EXPECT_EQ(target.getSize(), 1u);
	}

	// The largest count is accepted; a stream shorter than its count leaves the packet as it was.
	Packet largest;
	largest.write(1000000);
	std::vector<unsigned char> block(1000000, 0xAB);
	largest.write(block.data(), (int)block.size());
	Packet target;
	target.readFromStreamSize(largest);
	EXPECT_EQ(target.getSize(), 1000000u);

	Packet short_stream;
	short_stream.write(4);
	short_stream.write("ab", 2);
	Packet untouched = packetOf({5});
	EXPECT_EQ(messageOf([&] { untouched.readFromStreamSize(short_stream); }), "read past end of packet.");
	EXPECT_EQ(untouched.getSize(), 1u);
}
