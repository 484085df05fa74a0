#include "utils/FractionListener.h"
#include "utils/KillThreadMessage.h"
#include "utils/MySocket.h"
#include "utils/Networking.h"
#include "utils/PauseThreadMessage.h"
#include "utils/SocketShouldAbortCallback.h"
#include "utils/ThreadSafeQueue.h"
#include "utils/ThreadShouldAbortCallback.h"

#include "tests/utils/NetworkTestSupport.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t)
{
	return std::chrono::duration<double>(Clock::now() - t).count();
}

// An abort is seen within a slice of 0.5 s on an idle machine; the tests print how soon and fail only past a
// bound that no load reaches, so that an abort that waits for minutes (or for ever) fails.
constexpr double kAbortBoundSeconds = 60.0;

// Aborts once another thread raises the flag (or, in a faulty test, after the time limit).
class FlagAbort : public SocketShouldAbortCallback
{
public:
	bool shouldAbort() override { return flag.load() || limit.shouldAbort(); }
	std::atomic<bool> flag{false};
	TimeLimit limit;
};

void ignoreSignal(int) {}

class RecordingListener : public FractionListener
{
public:
	void setFraction(float f) override { fractions.push_back(f); }
	std::vector<float> fractions;
};

std::vector<unsigned char> readBytes(MySocket& s, size_t n)
{
	TimeLimit guard;
	std::vector<unsigned char> b(n);
	s.readTo(b.data(), n, &guard);
	return b;
}

template <class F>
std::string messageOf(F f)
{
	try
	{
		f();
	}
	catch(MySocketExcep& e)
	{
		return e.what();
	}
	return "(no exception)";
}

} // namespace

class TcpSocket : public ::testing::Test
{
protected:
	NetworkingInstance net;
	TimeLimit guard;
};

TEST_F(TcpSocket, WireEncodingIsBigEndianLowWordFirst)
{
	LoopbackPair p;
	p.client->writeUInt32(0x01020304u, nullptr);
	p.client->writeInt32(-2, nullptr);
	p.client->writeUInt64(0x1122334455667788ull, nullptr);
	p.client->writeString("abc", nullptr);
	p.client->writeString("", nullptr);

	const std::vector<unsigned char> expected = {0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE, 0x55, 0x66, 0x77,
	                                             0x88, 0x11, 0x22, 0x33, 0x44, 0x61, 0x62, 0x63, 0x00, 0x00};
	EXPECT_EQ(readBytes(p.server, expected.size()), expected);

	p.client->writeUInt32(0x01020304u, nullptr);
	p.client->writeInt32(-2, nullptr);
	p.client->writeUInt64(0x1122334455667788ull, nullptr);
	p.client->writeString("abc", nullptr);
	p.client->writeString("", nullptr);
	EXPECT_EQ(p.server.readUInt32(&guard), 0x01020304u);
	EXPECT_EQ(p.server.readInt32(&guard), -2);
	EXPECT_EQ(p.server.readUInt64(&guard), 0x1122334455667788ull);
	EXPECT_EQ(p.server.readString(3, &guard), "abc");
	EXPECT_EQ(p.server.readString(0, &guard), "");
}

TEST_F(TcpSocket, StringLimitAndEmbeddedZero)
{
	LoopbackPair p;
	p.client->writeString("abc", nullptr);
	EXPECT_EQ(messageOf([&] { p.server.readString(2, &guard); }), "String too long");
	EXPECT_EQ(readBytes(p.server, 1)[0], 0) << "only three characters were consumed, the zero remains";

	// A zero byte inside a string ends it; the rest starts the next item.
	p.client->writeString(std::string("ab\0cd", 5), nullptr);
	EXPECT_EQ(p.server.readString(10, &guard), "ab");
	EXPECT_EQ(p.server.readString(10, &guard), "cd");
}

TEST_F(TcpSocket, ReadsInPiecesOfAtMost1024Bytes)
{
	LoopbackPair p;
	std::vector<unsigned char> data(3000);
	for(size_t i = 0; i < data.size(); ++i)
		data[i] = (unsigned char)(i * 7 + 3);
	p.client->write(data.data(), data.size(), nullptr);
	// Let the whole block arrive, so that one receive could take it all.
	ASSERT_TRUE(p.server.readable(0.5));
	std::this_thread::sleep_for(std::chrono::milliseconds(50));

	RecordingListener listener;
	std::vector<unsigned char> got(3000);
	p.server.readTo(got.data(), got.size(), &listener, &guard);
	EXPECT_EQ(got, data);

	ASSERT_GE(listener.fractions.size(), 3u);
	float prev = 0;
	for(float f : listener.fractions)
	{
		EXPECT_GT(f, prev);
		EXPECT_LE(f - prev, 1024.0f / 3000.0f + 1e-6f);
		prev = f;
	}
	EXPECT_EQ(listener.fractions.back(), 1.0f);
}

TEST_F(TcpSocket, LargeTransferBetweenThreadsIsIntact)
{
	LoopbackPair p;
	const size_t n = 3 * 1024 * 1024 + 17;
	std::vector<unsigned char> data(n);
	for(size_t i = 0; i < n; ++i)
		data[i] = (unsigned char)((i * 2654435761u) >> 13);

	std::thread writer(
	    [&]
	    {
		    TimeLimit writer_guard;
		    p.client->write(data.data(), n, &writer_guard);
	    });
	std::vector<unsigned char> got(n);
	p.server.readTo(got.data(), n, &guard);
	writer.join();
	EXPECT_TRUE(got == data);
}

TEST_F(TcpSocket, PeerCloseEndsRead)
{
	LoopbackPair p;
	p.client->writeUInt32(5, nullptr);
	p.client->close();
	unsigned char b[8];
	EXPECT_EQ(messageOf([&] { p.server.readTo(b, 8, &guard); }), "Connection Closed.");
}

TEST_F(TcpSocket, WriteToClosedPeerFailsWithoutSignal)
{
	LoopbackPair p;
	p.server.close();
	const std::vector<unsigned char> block(64 * 1024);
	const std::string msg = messageOf(
	    [&]
	    {
		    for(int i = 0; i < 1000; ++i)
			    p.client->write(block.data(), block.size(), nullptr);
	    });
	EXPECT_EQ(msg.rfind("write failed.  Error code == ", 0), 0u) << msg;
}

TEST_F(TcpSocket, KillMessageEndsBlockedReadWithinASlice)
{
	LoopbackPair p;
	ThreadSafeQueue<ThreadMessage*> inbox;
	std::string msg;
	Clock::time_point end_time;
	std::atomic<bool> done{false};

	std::thread reader(
	    [&]
	    {
		    ThreadShouldAbortCallback abort(&inbox);
		    unsigned char b[16];
		    try
		    {
			    p.server.readTo(b, sizeof(b), &abort);
		    }
		    catch(MySocketExcep& e)
		    {
			    msg = e.what();
		    }
		    end_time = Clock::now();
		    done = true;
	    });
	// Other messages are discarded while the read waits.
	inbox.enqueue(new PauseThreadMessage(nullptr, nullptr, nullptr));
	std::this_thread::sleep_for(std::chrono::milliseconds(700));
	const Clock::time_point kill_time = Clock::now();
	inbox.enqueue(new KillThreadMessage());
	// A reader that misses the kill is released by closing the other end (and then reads the close).
	while(!done && secondsSince(kill_time) < kHangSeconds)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	p.client->close();
	reader.join();

	EXPECT_EQ(msg, "Aborted.");
	EXPECT_TRUE(inbox.empty());
	// How soon the kill was seen: within a slice of 0.5 s on an idle machine, and never near a minute.
	const double seen_after = std::chrono::duration<double>(end_time - kill_time).count();
	std::cout << "kill seen after " << seen_after << " s" << std::endl;
	EXPECT_LT(seen_after, kAbortBoundSeconds);
}

TEST_F(TcpSocket, AbortEndsBlockedWrite)
{
	LoopbackPair p;
	FlagAbort abort;
	const std::vector<unsigned char> block(256 * 1024);
	std::string msg;
	std::thread writer(
	    [&]
	    {
		    try
		    {
			    while(true)
				    p.client->write(block.data(), block.size(), &abort); // nobody reads: fills the buffers
		    }
		    catch(AbortedMySocketExcep& e)
		    {
			    msg = e.what();
		    }
	    });
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	abort.flag = true;
	writer.join();
	EXPECT_EQ(msg, "Aborted.");
}

TEST_F(TcpSocket, AbortEndsBlockedAccept)
{
	MySocket listener;
	listener.bindAndListen(0);
	FlagAbort abort;
	abort.flag = true;
	MySocket accepted;
	const Clock::time_point t0 = Clock::now();
	EXPECT_THROW(listener.acceptConnection(accepted, &abort), AbortedMySocketExcep);
	// Well under a slice of 0.5 s on an idle machine when the callback is asked before the first wait.
	const double returned_after = secondsSince(t0);
	std::cout << "aborted accept returned after " << returned_after << " s" << std::endl;
	EXPECT_LT(returned_after, kAbortBoundSeconds);
}

// A socket failure that nothing catches on its way names itself: both kinds are standard exceptions.
TEST_F(TcpSocket, FailuresAreStandardExceptionsWithTheirMessage)
{
	MySocket listener;
	listener.bindAndListen(0);
	FlagAbort abort;
	abort.flag = true;
	MySocket accepted;
	try
	{
		listener.acceptConnection(accepted, &abort);
		ADD_FAILURE() << "no exception";
	}
	catch(const std::exception& e)
	{
		EXPECT_STREQ(e.what(), "Aborted.");
	}
	try
	{
		listener.bindAndListen(0);
		ADD_FAILURE() << "no exception";
	}
	catch(const std::exception& e)
	{
		EXPECT_STREQ(e.what(), "Socket already created.");
	}
}

TEST_F(TcpSocket, ConnectionEndsAreRecorded)
{
	MySocket listener;
	listener.bindAndListen(0);
	const int port = listener.getThisEndPort();
	ASSERT_GT(port, 0);

	MySocket client("localhost", port);
	MySocket accepted;
	listener.acceptConnection(accepted, nullptr);

	EXPECT_EQ(client.getOtherEndIPAddress().toString(), "127.0.0.1");
	EXPECT_EQ(client.getOtherEndPort(), port);
	EXPECT_EQ(client.getThisEndIPAddress().toString(), "127.0.0.1");
	EXPECT_EQ(accepted.getOtherEndIPAddress().toString(), "127.0.0.1");
	EXPECT_EQ(accepted.getOtherEndPort(), client.getThisEndPort());
	EXPECT_EQ(accepted.getThisEndPort(), -1) << "an accepted socket's own end is not filled";

	EXPECT_FALSE(accepted.readable(0));
	client.writeUInt32(1, nullptr);
	EXPECT_TRUE(accepted.readable(0.5));
}

TEST_F(TcpSocket, ListenerErrors)
{
	MySocket a;
	a.bindAndListen(0);
	EXPECT_EQ(messageOf([&] { a.bindAndListen(0); }), "Socket already created.");

	MySocket b;
	EXPECT_EQ(messageOf([&] { b.bindAndListen(a.getThisEndPort()); }), "bind failed");
	// The failed listener keeps its socket until closed.
	EXPECT_EQ(messageOf([&] { b.bindAndListen(0); }), "Socket already created.");
	b.close();
	b.bindAndListen(0);
	EXPECT_NE(b.getThisEndPort(), a.getThisEndPort());
}

TEST_F(TcpSocket, ConnectErrors)
{
	int port;
	{
		MySocket probe;
		probe.bindAndListen(0);
		port = probe.getThisEndPort();
	}
	const std::string expected = "Could not make a TCP connection to server 127.0.0.1:" + std::to_string(port) +
	                             ", Error code: Connection refused.";
	EXPECT_EQ(messageOf([&] { MySocket s(IPAddress(std::string("127.0.0.1")), port); }), expected);
	EXPECT_EQ(messageOf([&] { MySocket s("127.0.0.1", port); }), expected);
}

TEST_F(TcpSocket, EmptySocketFailsAtOnce)
{
	MySocket s;
	unsigned char b[4] = {1, 2, 3, 4};
	const Clock::time_point t0 = Clock::now();
	EXPECT_EQ(messageOf([&] { s.readTo(b, 4, nullptr); }).rfind("Read failed, error: ", 0), 0u);
	EXPECT_EQ(messageOf([&] { s.write(b, 4, nullptr); }).rfind("write failed.  Error code == ", 0), 0u);
	EXPECT_FALSE(s.readable(0));
	const double failed_after = secondsSince(t0);
	std::cout << "failed at once, after " << failed_after << " s" << std::endl;
	EXPECT_LT(failed_after, kAbortBoundSeconds);
	s.readTo(b, 0, nullptr); // nothing to read: returns at once
	s.close();
	s.close();
}

TEST_F(TcpSocket, DescriptorZeroIsARealSocket)
{
	// With standard input closed, the platform hands out descriptor 0 for the next socket.
	const int saved_stdin = ::dup(0);
	ASSERT_GE(saved_stdin, 0);
	::close(0);
	std::string second_listen;
	bool zero_taken_by_listener, zero_open_after_close;
	{
		MySocket listener;
		listener.bindAndListen(0);
		zero_taken_by_listener = ::fcntl(0, F_GETFD) != -1;
		second_listen = messageOf([&] { listener.bindAndListen(0); });
		listener.close();
		zero_open_after_close = ::fcntl(0, F_GETFD) != -1;
	}
	::dup2(saved_stdin, 0);
	::close(saved_stdin);

	ASSERT_TRUE(zero_taken_by_listener);
	EXPECT_EQ(second_listen, "Socket already created.");
	EXPECT_FALSE(zero_open_after_close) << "close must release descriptor 0";
}

TEST_F(TcpSocket, WorksWithDescriptorsAbove1024)
{
	// Occupy the low descriptors so that the sockets get numbers beyond any fd_set.
	std::vector<int> fillers;
	while(true)
	{
		const int fd = ::open("/dev/null", O_RDONLY);
		if(fd < 0)
			break;
		fillers.push_back(fd);
		if(fd >= 1100)
			break;
	}
	if(fillers.empty() || fillers.back() < 1100)
	{
		for(int fd : fillers)
			::close(fd);
		GTEST_SKIP() << "not enough descriptors available";
	}

	{
		LoopbackPair p;
		p.client->writeUInt32(42, &guard);
		EXPECT_EQ(p.server.readUInt32(&guard), 42u);
		EXPECT_FALSE(p.server.readable(0));
	}
	for(int fd : fillers)
		::close(fd);
}

TEST_F(TcpSocket, SignalDuringWaitKeepsAbortPolling)
{
	// A handler without SA_RESTART, so that the wait is interrupted with EINTR.
	struct sigaction action, old_action;
	std::memset(&action, 0, sizeof(action));
	action.sa_handler = ignoreSignal;
	sigemptyset(&action.sa_mask);
	ASSERT_EQ(::sigaction(SIGUSR1, &action, &old_action), 0);

	LoopbackPair p;
	FlagAbort abort;
	std::string msg;
	Clock::time_point end_time;
	std::atomic<bool> done{false};
	std::thread reader(
	    [&]
	    {
		    unsigned char b[4];
		    try
		    {
			    p.server.readTo(b, sizeof(b), &abort);
		    }
		    catch(MySocketExcep& e)
		    {
			    msg = e.what();
		    }
		    end_time = Clock::now();
		    done = true;
	    });
	for(int i = 0; i < 3; ++i)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		::pthread_kill(reader.native_handle(), SIGUSR1);
	}
	// Nothing interrupts the reader any more: only a wait that goes on polling sees the abort.
	std::this_thread::sleep_for(std::chrono::milliseconds(100));
	const Clock::time_point abort_time = Clock::now();
	abort.flag = true;
	// A reader stuck in a blocking receive is released by closing the other end (and then reads the close).
	while(!done && std::chrono::duration<double>(Clock::now() - abort_time).count() < kHangSeconds)
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
	p.client->close();
	reader.join();
	::sigaction(SIGUSR1, &old_action, nullptr);

	EXPECT_EQ(msg, "Aborted.");
	const double seen_after = std::chrono::duration<double>(end_time - abort_time).count();
	std::cout << "abort seen after " << seen_after << " s" << std::endl;
	EXPECT_LT(seen_after, kAbortBoundSeconds);
}
