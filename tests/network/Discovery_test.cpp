/*
 * Exercises both halves of finding a master over UDP. The sender binds one of ten reply ports and
 * sends a handshake naming it; the listener answers that port with a tag and the master's own
 * port, and the sender turns the answer into a MasterDiscoveredMessage. Each half is first tested
 * against plain sockets played by the test, then the two are joined. Both run on their own
 * threads, so expected effects are polled for within a time limit instead of being checked at
 * once.
 */
#include "network/ClientDiscoveryPacketSender.h"
#include "network/DiscoveryPacketListener.h"
#include "network/MasterDiscoveredMessage.h"
#include "network/RenderProtocol.h"
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "utils/MyStream.h"
#include "utils/Packet.h"
#include "utils/ThreadManager.h"
#include "utils/UDPSocket.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

// Discovery is tested on the loopback interface only: the sender's broadcast address and the master's
// discovery port are parameters, and every datagram goes to 127.0.0.1.

namespace
{

const IPAddress loopback(std::string("127.0.0.1"));

// Requests (handshake, reply port) and replies (tag, master port) share this layout, so the order
// of the arguments matters.
Packet twoInts(int a, int b)
{
	Packet p;
	p.write(a);
	p.write(b);
	return p;
}

// The next datagram on a non-blocking socket; false when none came within the time (by default the hang limit).
bool receive(UDPSocket& s, Packet& p, IPAddress& from, double seconds = kHangSeconds)
{
	Port from_port;
	IPAddress here;
	return eventually([&] { return s.pollForPacket(p, from, from_port, here); }, seconds);
}

int freeUdpPort()
{
	// Port 0 lets the system choose. The socket goes away on return, which leaves the port for the
	// caller to bind.
	UDPSocket s;
	s.bindToPort(Port(0));
	return s.getBoundPort().getPort();
}

// A socket bound to a free port among the slave reply ports, or null when all are taken.
std::unique_ptr<UDPSocket> bindReplyPort(int& port)
{
	// The loop variable is the caller's out-parameter: on success it holds the bound port, after a
	// null result one past the last.
	for(port = ClientDiscoveryPacketSender::FIRST_REPLY_PORT; port <= ClientDiscoveryPacketSender::LAST_REPLY_PORT;
	    ++port)
	{
		auto s = std::make_unique<UDPSocket>();
		try
		{
			s->bindToPort(Port((unsigned short)port));
			s->setBlocking(false);
			return s;
		}
		catch(const UDPSocketExcep&)
		{
		}
	}
	return nullptr;
}

// Held by every test that binds slave reply ports, so that test processes run in parallel do not
// take them from each other.
class ReplyPortsLock
{
public:
	ReplyPortsLock()
	    : fd(::open("/tmp/tavrin_test_discovery_ports.lock", O_RDWR | O_CREAT, 0666))
	{
		// Blocks until another holder lets go. If the file could not be opened, the tests go on
		// without the lock.
		if(fd >= 0)
			::flock(fd, LOCK_EX);
	}
	~ReplyPortsLock()
	{
		// Closing the descriptor also gives up the lock; the file itself stays for the next
		// process.
		if(fd >= 0)
			::close(fd);
	}
	// A copy would close the same descriptor a second time and drop the lock while the original
	// still counts on it.
	ReplyPortsLock(const ReplyPortsLock&) = delete;
	ReplyPortsLock& operator=(const ReplyPortsLock&) = delete;

private:
	int fd;
};

} // namespace

class DiscoveryListener : public ::testing::Test
{
protected:
	void SetUp() override
	{
		threads.addThread(new DiscoveryPacketListener(4321, out, discovery_port));
		// Bound once the port can no longer be bound here.
		ASSERT_TRUE(eventually(
		    [&]
		    {
			    try
			    {
				    UDPSocket probe;
				    probe.bindToPort(Port((unsigned short)discovery_port));
				    return false;
			    }
			    catch(const UDPSocketExcep&)
			    {
				    return true;
			    }
		    }));
	}

	// The order of these members matters. The lock comes first and so is held until all else is
	// gone, networking is up before a free port is looked for, and the threads are destroyed
	// first, while the sink they print to still exists.
	ReplyPortsLock ports_lock;
	NetworkingInstance net;
	const int discovery_port = freeUdpPort();
	RecordingPrintOutput out;
	ThreadManager threads;
};

TEST_F(DiscoveryListener, RepliesToTheNamedSlavePortNotTheSourcePort)
{
	int reply_port;
	std::unique_ptr<UDPSocket> slave = bindReplyPort(reply_port);
	if(!slave)
		GTEST_SKIP() << "every port of 7100-7109 is taken on this machine";
	UDPSocket requester; // unbound: its source port is the system's choice
	requester.sendPacket(twoInts(RenderProtocol::HANDSHAKE_VALUE, reply_port), loopback,
	                     Port((unsigned short)discovery_port));
	Packet reply;
	IPAddress from;
	ASSERT_TRUE(receive(*slave, reply, from));
	int tag, port;
	reply.readTo(tag);
	reply.readTo(port);
	// Written as a literal, so that a change to the value on the wire fails here; the port after
	// it is the one given to the listener in SetUp.
	EXPECT_EQ(tag, 1234);
	EXPECT_EQ(port, 4321);
	// Waits for the listener to end, so its closing line is there to be checked.
	threads.killThreadsBlocking();
	EXPECT_TRUE(out.contains("Master Discovery Listener started.\n"));
	EXPECT_TRUE(out.contains("Master Discovery Listener terminated.\n"));
}

TEST_F(DiscoveryListener, RefusesBadRequests)
{
	UDPSocket target; // a port outside the slave range: never sent to
	target.bindToPort(Port(0));
	target.setBlocking(false);
	UDPSocket requester;
	const Port to((unsigned short)discovery_port);
	// The handshake is right here, so only the reply port can be the reason for refusal; the next
	// request has it the other way round.
	requester.sendPacket(twoInts(RenderProtocol::HANDSHAKE_VALUE, target.getBoundPort().getPort()), loopback, to);
	requester.sendPacket(twoInts(RenderProtocol::HANDSHAKE_VALUE + 1, 7100), loopback, to);
	requester.sendPacket("abc", 3, loopback, to); // too short: dropped
	requester.sendPacket("", 0, loopback, to);    // nothing received
	ASSERT_TRUE(eventually([&] { return out.contains("UDPSocketExcep: Protocol error.\n"); }));
	EXPECT_TRUE(out.contains("naming reply port " + target.getBoundPort().toString() + "."));
	Packet p;
	IPAddress from;
	// Silence can only be judged by waiting, so a short time replaces the hang limit, which would
	// be spent in full on each good run.
	EXPECT_FALSE(receive(target, p, from, 0.5));
}

TEST(DiscoveryListenerPortTaken, LogsAndStillEndsOnKill)
{
	NetworkingInstance net;
	UDPSocket squatter;
	// Keeps the port for the whole test, so the listener's bind has to fail.
	squatter.bindToPort(Port(0));
	RecordingPrintOutput out;
	{
		// Leaving this block destroys the manager and thereby ends the listener, while the sink
		// outlives it and can be checked for the closing line.
		ThreadManager threads;
		threads.addThread(new DiscoveryPacketListener(7777, out, squatter.getBoundPort().getPort()));
		ASSERT_TRUE(eventually([&] { return out.contains("UDPSocketExcep: Error binding socket to port"); }));
	}
	EXPECT_TRUE(out.contains("Master Discovery Listener terminated.\n"));
}

class DiscoverySender : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Has to come before startSender, which reads the port chosen here.
		master.bindToPort(Port(0));
		master.setBlocking(false);
		// Added before any sender, so that the probe is already registered when a discovery
		// message goes out to the threads.
		threads.addThread(new ProbeThread(record));
	}

	void startSender()
	{
		threads.addThread(new ClientDiscoveryPacketSender(&sink, "127.0.0.1", master.getBoundPort().getPort()));
	}

	// The request the sender broadcasts; returns its reply port.
	int takeRequest(IPAddress& from)
	{
		Packet request;
		// An ASSERT would not compile here, since it returns without a value from a function that
		// returns int.
		EXPECT_TRUE(receive(master, request, from));
		int handshake = 0, reply_port = 0;
		request.readTo(handshake);
		request.readTo(reply_port);
		EXPECT_EQ(handshake, RenderProtocol::HANDSHAKE_VALUE);
		return reply_port;
	}

	// As in the listener's fixture, the lock outlives all else and the threads end before the sink
	// and the record they write to.
	ReplyPortsLock ports_lock;
	NetworkingInstance net;
	UDPSocket master;
	RecordingSink sink;
	ProbeThread::Record record;
	ThreadManager threads;
};

TEST_F(DiscoverySender, ReplyBecomesMasterDiscoveredForEveryThread)
{
	startSender();
	IPAddress from;
	const int reply_port = takeRequest(from);
	EXPECT_GE(reply_port, 7100);
	EXPECT_LE(reply_port, 7109);
	EXPECT_TRUE(sink.text<LogMessage>().find("\tListening on port " + std::to_string(reply_port) + "\n") !=
	            std::string::npos);

	UDPSocket reply_socket;
	reply_socket.sendPacket(twoInts(99, 5555), loopback, Port((unsigned short)reply_port)); // wrong tag
	ASSERT_TRUE(eventually(
	    [&] { return sink.text<LogMessage>().find("UDPSocketExcep: Protocol error.\n") != std::string::npos; }));
	// Sent to the same port after the refusal was logged, which shows that a bad reply does not
	// end the sender's listening.
	reply_socket.sendPacket(twoInts(1234, 5555), loopback, Port((unsigned short)reply_port));
	ASSERT_TRUE(eventually([&] { return record.all<MasterDiscoveredMessage>().size() == 1; }));
	// The reply holds only two integers, so the host cannot come from its contents.
	EXPECT_EQ(record.all<MasterDiscoveredMessage>()[0]->host, "127.0.0.1");
	EXPECT_EQ(record.all<MasterDiscoveredMessage>()[0]->port, 5555);
}

TEST_F(DiscoverySender, EleventhSlaveOnOneMachineCannotBind)
{
	std::vector<std::unique_ptr<UDPSocket>> taken;
	// A port that refuses to bind is held by someone else, which serves as well: either way none
	// of the ten is left. The vector keeps the sockets bound until the test ends.
	for(int port = 7100; port <= 7109; ++port)
	{
		auto s = std::make_unique<UDPSocket>();
		try
		{
			s->bindToPort(Port((unsigned short)port));
			taken.push_back(std::move(s));
		}
		catch(const UDPSocketExcep&)
		{
		}
	}
	startSender();
	ASSERT_TRUE(eventually([&] { return !sink.all<ErrorMessage>().empty(); }));
	EXPECT_EQ(sink.all<ErrorMessage>()[0]->text,
	          "Failed to bind ClientDiscoveryPacketSender UDP listen socket to a port.");
	Packet p;
	IPAddress from;
	EXPECT_FALSE(receive(master, p, from, 0.5)); // no request sent
}

TEST(DiscoveryRoundTrip, SenderFindsListenerOnLoopback)
{
	ReplyPortsLock ports_lock;
	NetworkingInstance net;
	RecordingPrintOutput out;
	RecordingSink sink;
	ProbeThread::Record record;
	const int discovery_port = freeUdpPort();
	// Two managers play two processes. The probe sits with the sender, so it sees the messages
	// sent to the slave's threads and not the master's.
	ThreadManager master_threads;
	master_threads.addThread(new DiscoveryPacketListener(6543, out, discovery_port));
	ThreadManager slave_threads;
	slave_threads.addThread(new ProbeThread(record));
	slave_threads.addThread(new ClientDiscoveryPacketSender(&sink, "127.0.0.1", discovery_port));
	ASSERT_TRUE(eventually([&] { return !record.all<MasterDiscoveredMessage>().empty(); }));
	EXPECT_EQ(record.all<MasterDiscoveredMessage>()[0]->port, 6543);
}
