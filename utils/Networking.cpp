/*
 * Wraps the POSIX resolver and host name calls and turns their failures into NetworkingExcep. Both
 * look-ups handle IPv4 only and pass the s_addr value, which is in network byte order, to and from
 * IPAddress without swapping bytes. The methods keep no data between calls; getError depends on
 * errno, so it must run before another call can change that.
 */
#include "utils/Networking.h"

#include "utils/StringUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

Networking::Networking()
{
	// The name is dropped: only the success of the call counts.
	char buf[1024];
	if(gethostname(buf, sizeof(buf)) != 0)
		throw NetworkingExcep("error calling gethostname()");
}

Networking::~Networking() {}

std::vector<IPAddress> Networking::doDNSLookup(const std::string& host)
{
	addrinfo hints;
	std::memset(&hints, 0, sizeof(hints));
	hints.ai_family = AF_INET;
	hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type

	addrinfo* results = nullptr;
	const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &results);
	std::vector<IPAddress> addresses;
	if(rc == EAI_NODATA || rc == EAI_ADDRFAMILY)
		return addresses; // the name exists, but has no IPv4 address
	if(rc != 0)
		throw NetworkingExcep("gethostbyname() failed");

	// The addresses are taken out by value, so the resolver's list can be freed right after the
	// loop.
	for(const addrinfo* r = results; r != nullptr; r = r->ai_next)
		if(r->ai_family == AF_INET && r->ai_addr != nullptr)
			addresses.push_back(IPAddress(((const sockaddr_in*)r->ai_addr)->sin_addr.s_addr));
	freeaddrinfo(results);
	return addresses;
}

const std::string Networking::doReverseDNSLookup(const IPAddress& address)
{
	sockaddr_in sa;
	std::memset(&sa, 0, sizeof(sa));
	sa.sin_family = AF_INET;
	sa.sin_addr.s_addr = address.getAddr();

	char name[NI_MAXHOST];
	// NI_NAMEREQD makes an address without a name fail; otherwise the numeric address would come
	// back as text.
	if(getnameinfo((const sockaddr*)&sa, sizeof(sa), name, sizeof(name), nullptr, 0, NI_NAMEREQD) != 0)
		throw NetworkingExcep("gethostbyaddr failed");
	return name;
}

const std::string Networking::getHostName()
{
	char buf[2048];
	if(gethostname(buf, sizeof(buf)) != 0)
		throw NetworkingExcep("gethostname failed: " + getError());
	// POSIX leaves open whether a name cut to the buffer size is terminated, so the last byte is
	// set to zero here.
	buf[sizeof(buf) - 1] = '\0';
	return buf;
}

const std::string Networking::getError()
{
	// Copied first, because building the strings below may itself change errno.
	const int e = errno;
	// Tested in this order: on Linux EAGAIN == EWOULDBLOCK and EOPNOTSUPP == ENOTSUP.
	if(e == EADDRINUSE)
		return "Address in use";
	if(e == EADDRNOTAVAIL)
		return "Address not available";
	if(e == EAGAIN)
		return "Resource unavailable, try again";
	if(e == EALREADY)
		return "Connection already in progress.";
	if(e == ECANCELED)
		return "Operation canceled.";
	if(e == ECONNABORTED)
		return "Connection aborted.";
	if(e == ECONNREFUSED)
		return "Connection refused.";
	if(e == ECONNRESET)
		return "Connection reset.";
	if(e == EHOSTUNREACH)
		return "Host is unreachable.";
	if(e == EINPROGRESS)
		return "Operation in progress.";
	if(e == EINVAL)
		return "Invalid argument.";
	if(e == EISCONN)
		return "Socket is connected.";
	if(e == ENETRESET)
		return "Connection aborted by network.";
	if(e == ENETUNREACH)
		return "Network unreachable.";
	if(e == ENOTCONN)
		return "The socket is not connected.";
	if(e == EOPNOTSUPP)
		return "Operation not supported on socket.";
	if(e == ETIME)
		return "Stream timeout.";
	if(e == ETIMEDOUT)
		return "Connection timed out.";
	return systemErrorText(e) + ".";
}
