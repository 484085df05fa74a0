/*
 * Sends real datagrams between sockets on the loopback interface and checks what arrives, who sent
 * it and which errors are thrown. The fixture binds both sockets to ports the system picks, so
 * tests ask the receiver for its port before sending to it. Its receiver does not block;
 * readDatagram or a polling loop retries until data comes or the hang limit passes, and only one
 * test switches to blocking reads. The networking instance is declared before the sockets, so it
 * is made before them and destroyed after them.
 */
#include "utils/Packet.h"
#include "utils/UDPSocket.h"

#include "tests/utils/NetworkTestSupport.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <iostream>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

// A steady clock keeps the time limits right when the system time is changed.
double secondsSince(Clock::time_point t)
{
	return std::chrono::duration<double>(Clock::now() - t).count();
}

// Catches only UDPSocketExcep; an exception of another type leaves the function and fails the
// test.
template <class F>
std::string messageOf(F f)
{
	try
	{
		f();
	}
	catch(UDPSocketExcep& e)
	{
		return e.what();
	}
	return "(no exception)";
}

const IPAddress loopback(std::string("127.0.0.1"));

// Reads one datagram from a non-blocking socket, waiting for it up to the hang limit.
int readDatagram(UDPSocket& s, char* buf, int capacity, IPAddress& from, Port& from_port)
{
	IPAddress this_address;
	const Clock::time_point t0 = Clock::now();
	while(secondsSince(t0) < kHangSeconds)
	{
		const int n = s.readPacket(buf, capacity, from, from_port, this_address, false);
		if(n > 0)
			return n;
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	// Zero stands for a time-out. An empty datagram would look the same, so the tests must send at
	// least one byte.
	return 0;
}

} // namespace

class Udp : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Port 0 lets the system choose a free port, so test runs side by side do not collide.
		receiver.bindToPort(Port(0));
		receiver.setBlocking(false);
		sender.bindToPort(Port(0));
	}

	NetworkingInstance net;
	UDPSocket receiver;
	UDPSocket sender;
};

TEST_F(Udp, SocketStartsUnbound)
{
	UDPSocket s;
	// 65535 is what an unbound socket reports; a failed bind must leave it so, as the Errors test
	// checks.
	EXPECT_EQ(s.getBoundPort().getPort(), 65535);
	EXPECT_NE(receiver.getBoundPort().getPort(), 0);
	EXPECT_NE(receiver.getBoundPort().getPort(), 65535);
}

TEST_F(Udp, NonBlockingEmptyReadReturnsAtOnce)
{
	char buf[16];
	IPAddress from, here;
	Port from_port;
	const Clock::time_point t0 = Clock::now();
	EXPECT_EQ(receiver.readPacket(buf, sizeof(buf), from, from_port, here, false), 0);
	Packet p;
	EXPECT_FALSE(receiver.pollForPacket(p, from, from_port, here));
	EXPECT_EQ(p.getSize(), 0u); // a read that waited would wait for ever: nothing is sent
	std::cout << "empty reads returned after " << secondsSince(t0) << " s" << std::endl;
}

TEST_F(Udp, DatagramCarriesPacketAndSender)
{
	Packet out;
	out.write(1234);
	out.write(7100);
	// The byte counts are static and shared by all sockets, so they start from zero here to allow
	// exact comparison.
	UDPSocket::resetNumBytesSent();
	UDPSocket::resetNumBytesRcvd();
	sender.sendPacket(out, loopback, receiver.getBoundPort());
	// Two ints of four bytes each.
	EXPECT_EQ(UDPSocket::getNumBytesSent(), 8u);

	char buf[64];
	IPAddress from;
	Port from_port;
	ASSERT_EQ(readDatagram(receiver, buf, sizeof(buf), from, from_port), 8);
	EXPECT_EQ(UDPSocket::getNumBytesRcvd(), 8u);
	EXPECT_EQ(from.toString(), "127.0.0.1");
	// The source port is the one the sender was bound to in SetUp.
	EXPECT_EQ(from_port, sender.getBoundPort());

	Packet in;
	in.write(buf, 8);
	int a, b;
	in.readTo(a);
	in.readTo(b);
	EXPECT_EQ(a, 1234);
	EXPECT_EQ(b, 7100);
}

TEST_F(Udp, LongDatagramsAreCut)
{
	std::vector<char> big(2000);
	for(size_t i = 0; i < big.size(); ++i)
		big[i] = (char)(i % 251);

	sender.sendPacket(big.data(), (int)big.size(), loopback, receiver.getBoundPort());
	Packet p;
	IPAddress from, here;
	Port from_port;
	const Clock::time_point t0 = Clock::now();
	while(!receiver.pollForPacket(p, from, from_port, here) && secondsSince(t0) < kHangSeconds)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	// A poll takes at most 1024 bytes of a datagram, here of 2000.
	ASSERT_EQ(p.getSize(), 1024u);
	EXPECT_TRUE(std::equal(p.getData().begin(), p.getData().end(), (const unsigned char*)big.data()));

	sender.sendPacket(big.data(), (int)big.size(), loopback, receiver.getBoundPort());
	char small[100];
	ASSERT_EQ(readDatagram(receiver, small, sizeof(small), from, from_port), 100);
	// The cut-off rest of the first datagram must be dropped, not handed to the next read. Byte 99
	// of the second datagram is 99; had the read gone on at byte 1024 of the first, it would be
	// 1123 % 251 = 119.
	EXPECT_EQ(small[99], big[99]);
}

// The read returns only with the datagram, which is sent after the read has begun (and, but on a loaded
// machine, after it has blocked).
TEST_F(Udp, BlockingReadWaitsForDatagram)
{
	receiver.setBlocking(true);
	std::atomic<bool> reading{false}, sending{false};
	std::thread later(
	    [&]
	    {
		    while(!reading)
			    std::this_thread::sleep_for(std::chrono::milliseconds(1));
		    std::this_thread::sleep_for(std::chrono::milliseconds(200));
		    // Set before the send, so that a read ended by this datagram is certain to find it
		    // true.
		    sending = true;
		    sender.sendPacket("x", 1, loopback, receiver.getBoundPort());
	    });
	char buf[8];
	IPAddress from, here;
	Port from_port;
	// Set last before the read, as the other thread starts its 200 ms delay on seeing it.
	reading = true;
	const int n = receiver.readPacket(buf, sizeof(buf), from, from_port, here, true);
	// Taken before the join, after which sending would be true in any case.
	const bool after_send = sending;
	later.join();
	EXPECT_EQ(n, 1);
	EXPECT_TRUE(after_send) << "the read returned before the datagram was sent";
}

TEST_F(Udp, BroadcastOnLoopback)
{
	UDPSocket caster;
	// Without this the system refuses to send to a broadcast address.
	caster.enableBroadcast();
	caster.sendPacket("hi", 2, IPAddress(std::string("127.255.255.255")), receiver.getBoundPort());

	char buf[8];
	IPAddress from;
	Port from_port;
	ASSERT_EQ(readDatagram(receiver, buf, sizeof(buf), from, from_port), 2);
	EXPECT_EQ(std::string(buf, 2), "hi");
}

TEST_F(Udp, Errors)
{
	UDPSocket other;
	const std::string port_text = receiver.getBoundPort().toString();
	EXPECT_EQ(messageOf([&] { other.bindToPort(receiver.getBoundPort()); }),
	          "Error binding socket to port " + port_text + ": Address in use");
	// The failed bind has not changed the recorded port.
	EXPECT_EQ(other.getBoundPort().getPort(), 65535);

	// Larger than any IPv4 datagram.
	std::vector<char> huge(70000);
	const std::string msg =
	    messageOf([&] { sender.sendPacket(huge.data(), (int)huge.size(), loopback, receiver.getBoundPort()); });
	// Only the beginning is compared, because the rest depends on the system's error text.
	EXPECT_EQ(msg.rfind("error while sending bytes over socket: ", 0), 0u) << msg;

	// The socket stays usable after a failure.
	sender.sendPacket("ok", 2, loopback, receiver.getBoundPort());
	char buf[8];
	IPAddress from;
	Port from_port;
	EXPECT_EQ(readDatagram(receiver, buf, sizeof(buf), from, from_port), 2);
}
