/*
 * Tests IPv4 addresses as text, as bytes and in a packet. Text is parsed into four bytes kept in
 * network order, and toString, getBytes and the stream calls give them back first part first.
 */
#include "utils/IPAddress.h"
#include "utils/Packet.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

// Each part is read as a decimal number: leading zeros do not mean octal, and a leading space or
// plus sign is accepted, as is text after the fourth number.
TEST(IPAddress, ParsesValidTexts)
{
	const struct
	{
		const char* text;
		const char* expected;
	} cases[] = {
	    {"192.168.1.20", "192.168.1.20"},
	    {"1.2.3.4.5", "1.2.3.4"}, // the fourth part "4.5" reads as 4
	    {"0010.1.2.3", "10.1.2.3"},
	    {" 7.1.1.1", "7.1.1.1"},
	    {"0.0.0.0", "0.0.0.0"},
	    {"255.255.255.255", "255.255.255.255"},
	    {"127.255.255.255", "127.255.255.255"},
	    {"1.002.3.4", "1.2.3.4"},
	    {"1.+2.3.4", "1.2.3.4"},
	    {"1.2.3.4 ", "1.2.3.4"},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		EXPECT_EQ(IPAddress(std::string(c.text)).toString(), c.expected);
	}
}

// Missing or empty parts, parts that do not start with a number, and values outside 0 to 255 all
// throw.
TEST(IPAddress, RefusesMalformedTexts)
{
	const char* cases[] = {"",          "1.2.3",      "1..3.4",  "1.2.3.4444",      "256.1.1.1", "a.1.1.1",
	                       "1.2.3.-1",  ".1.2.3",     "1.2.3.",  "1.2.3.x",         "1.2.256.4", "-1.2.3.4",
	                       "localhost", "1.2.3.1000", "1. .3.4", "4294967306.1.1.1"}; // 2^32 + 10 must not wrap to 10
	for(const char* text : cases)
	{
		SCOPED_TRACE(text);
		EXPECT_THROW(IPAddress(std::string(text)), MalformedIPStringExcep);
	}
}

TEST(IPAddress, HoldsBytesInNetworkOrder)
{
	const IPAddress a(std::string("192.168.1.20"));
	unsigned char b0, b1, b2, b3;
	a.getBytes(b0, b1, b2, b3);
	EXPECT_EQ(b0, 192);
	EXPECT_EQ(b1, 168);
	EXPECT_EQ(b2, 1);
	EXPECT_EQ(b3, 20);
	// 0xC0, 0xA8, 0x01 and 0x14 are 192, 168, 1 and 20.
	EXPECT_EQ(a.getAddr(), htonl(0xC0A80114u));
	EXPECT_EQ(IPAddress(htonl(INADDR_LOOPBACK)).toString(), "127.0.0.1");
	EXPECT_EQ(IPAddress().toString(), "0.0.0.0");
}

TEST(IPAddress, StreamsFirstByteFirst)
{
	Packet p;
	IPAddress(std::string("192.168.1.20")).writeToStream(p);
	const std::vector<unsigned char> expected = {192, 168, 1, 20};
	EXPECT_EQ(p.getData(), expected);

	IPAddress back;
	back.setFromStream(p);
	EXPECT_EQ(back.toString(), "192.168.1.20");
}
