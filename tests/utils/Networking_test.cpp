/*
 * Checks the text given for socket error codes, name lookup in both directions, the host name, and
 * how sockets fail when no Networking instance is installed. Error texts and the host name come
 * from static calls that need no instance, while the lookups go through the shared instance
 * pointer, which a scoped guard installs and removes.
 */
#include "utils/MySocket.h"
#include "utils/Networking.h"
#include "utils/UDPSocket.h"

#include "tests/utils/NetworkTestSupport.h"

#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

TEST(Networking, ErrorTextsInTableOrder)
{
	const struct
	{
		int code;
		const char* text;
	} cases[] = {
	    {EADDRINUSE, "Address in use"},
	    {EADDRNOTAVAIL, "Address not available"},
	    {EAGAIN, "Resource unavailable, try again"},
	    {EWOULDBLOCK, "Resource unavailable, try again"},
	    {EALREADY, "Connection already in progress."},
	    {ECANCELED, "Operation canceled."},
	    {ECONNABORTED, "Connection aborted."},
	    {ECONNREFUSED, "Connection refused."},
	    {ECONNRESET, "Connection reset."},
	    {EHOSTUNREACH, "Host is unreachable."},
	    {EINPROGRESS, "Operation in progress."},
	    {EINVAL, "Invalid argument."},
	    {EISCONN, "Socket is connected."},
	    {ENETRESET, "Connection aborted by network."},
	    {ENETUNREACH, "Network unreachable."},
	    {ENOTCONN, "The socket is not connected."},
	    {EOPNOTSUPP, "Operation not supported on socket."},
	    {ENOTSUP, "Operation not supported on socket."},
	    {ETIME, "Stream timeout."},
	    {ETIMEDOUT, "Connection timed out."},
	    {999, "Unknown error 999."},
	    {EPIPE, "Broken pipe."},
	};
	for(const auto& c : cases)
	{
		SCOPED_TRACE(c.text);
		// Set after the trace and right before the call, since library work in between could
		// change errno. With 999 the number itself must appear in the text: "Unknown error 999."
		errno = c.code;
		EXPECT_EQ(Networking::getError(), c.text);
	}
}

TEST(Networking, LooksUpLocalhostAndNumbers)
{
	NetworkingInstance net;

	const std::vector<IPAddress> local = Networking::instance->doDNSLookup("localhost");
	ASSERT_FALSE(local.empty());
	// Searched for rather than compared with the whole list, because localhost may also resolve to
	// other addresses such as ::1.
	EXPECT_TRUE(std::find(local.begin(), local.end(), IPAddress(std::string("127.0.0.1"))) != local.end());

	const std::vector<IPAddress> numeric = Networking::instance->doDNSLookup("127.0.0.1");
	ASSERT_EQ(numeric.size(), 1u);
	EXPECT_EQ(numeric[0].toString(), "127.0.0.1");

	EXPECT_FALSE(Networking::instance->doReverseDNSLookup(IPAddress(std::string("127.0.0.1"))).empty());
}

TEST(Networking, HostNameMatchesPlatform)
{
	char buf[1024];
	ASSERT_EQ(gethostname(buf, sizeof(buf)), 0);
	EXPECT_EQ(Networking::getHostName(), std::string(buf));
}

TEST(Networking, SocketsRefuseToWorkWithoutInstance)
{
	// The pointer is process-wide, so an instance left behind by an earlier test would make the
	// checks below meaningless.
	ASSERT_EQ(Networking::instance, nullptr);
	try
	{
		MySocket s("localhost", 1);
		FAIL() << "connected without Networking";
	}
	catch(MySocketExcep& e)
	{
		EXPECT_STREQ(e.what(), "Networking not inited or destroyed.");
	}
	try
	{
		UDPSocket u;
		FAIL() << "created without Networking";
	}
	catch(UDPSocketExcep& e)
	{
		EXPECT_EQ(e.what(), "Networking not inited or destroyed.");
	}
}
