/*
 * Sends and receives IPv4 datagrams through one socket handle, opened in the constructor and
 * closed in the destructor. Ports are converted to network byte order at each system call, while
 * addresses pass through as IPAddress holds them. Packet overloads wrap the raw buffer ones, and
 * pollForPacket builds on them to tell whether data came. Byte totals are shared by all sockets of
 * the process.
 */
#include "utils/UDPSocket.h"

#include "utils/Networking.h"
#include "utils/Packet.h"

#include <arpa/inet.h>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Totals are 32 bits wide and wrap to 0 after 4294967295 bytes.
std::atomic<uint32_t> UDPSocket::num_bytes_sent(0);
std::atomic<uint32_t> UDPSocket::num_bytes_rcvd(0);

// A Networking instance must exist before a socket is made. bound_port stays 65535 until
// bindToPort succeeds.
UDPSocket::UDPSocket()
    : sockethandle(-1)
    , bound_port(65535)
{
	if(!Networking::instance)
		throw UDPSocketExcep("Networking not inited or destroyed.");

	sockethandle = ::socket(AF_INET, SOCK_DGRAM, 0);
	if(!isSockHandleValid(sockethandle))
		throw UDPSocketExcep("could not create a socket");
}

UDPSocket::~UDPSocket()
{
	if(isSockHandleValid(sockethandle))
	{
		::shutdown(sockethandle, SHUT_WR); // fails for an unconnected socket; harmless
		::close(sockethandle);
	}
}

void UDPSocket::bindToPort(const Port& port)
{
	sockaddr_in addr;
	std::memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	addr.sin_port = htons(port.getPort());
	if(::bind(sockethandle, (const sockaddr*)&addr, sizeof(addr)) != 0)
		throw UDPSocketExcep("Error binding socket to port " + port.toString() + ": " + Networking::getError());
	// For port 0 the system picks a free port, so the real number has to be asked for after the
	// bind.
	bound_port = port;
	sockaddr_in local;
	socklen_t len = sizeof(local);
	if(port.getPort() == 0 && ::getsockname(sockethandle, (sockaddr*)&local, &len) == 0)
		bound_port = Port(ntohs(local.sin_port)); // the port the platform chose
}

void UDPSocket::enableBroadcast()
{
	const int on = 1;
	::setsockopt(sockethandle, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

void UDPSocket::setBlocking(bool blocking)
{
	const int flags = ::fcntl(sockethandle, F_GETFL, 0);
	if(flags == -1)
		throw UDPSocketExcep("setBlocking() failed. Error code: " + Networking::getError());
	// Changes only the O_NONBLOCK bit, so other status flags of the descriptor survive.
	const int new_flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
	if(::fcntl(sockethandle, F_SETFL, new_flags) == -1)
		throw UDPSocketExcep("setBlocking() failed. Error code: " + Networking::getError());
}

void UDPSocket::sendPacket(const char* data, int n, const IPAddress& to, const Port& port)
{
	assert(n >= 0);
	sockaddr_in dest;
	std::memset(&dest, 0, sizeof(dest));
	dest.sin_family = AF_INET;
	dest.sin_addr.s_addr = to.getAddr();
	dest.sin_port = htons(port.getPort());

	const ssize_t sent =
	    ::sendto(sockethandle, data, n > 0 ? (size_t)n : 0, MSG_NOSIGNAL, (const sockaddr*)&dest, sizeof(dest));
	if(sent < 0)
		throw UDPSocketExcep("error while sending bytes over socket: " + Networking::getError());
	// Relaxed order is enough, as the counter guards no other data.
	num_bytes_sent.fetch_add((uint32_t)sent, std::memory_order_relaxed);
	if(sent < n)
		throw UDPSocketExcep("error: could not get all bytes in one packet.");
}

void UDPSocket::sendPacket(const Packet& packet, const IPAddress& to, const Port& port)
{
	sendPacket((const char*)packet.getData().data(), (int)packet.getSize(), to, port);
}

// Takes one datagram per call; bytes beyond capacity are cut off and lost. Returns its length, or
// 0 when a non-blocking socket has nothing waiting, and then the address outputs are left
// unchanged. An empty datagram also returns 0 but does set the sender.
int UDPSocket::readPacket(char* buffer, int capacity, IPAddress& from, Port& from_port, IPAddress& this_address, bool)
{
	sockaddr_in sender;
	std::memset(&sender, 0, sizeof(sender));
	socklen_t len = sizeof(sender);
	const ssize_t got =
	    ::recvfrom(sockethandle, buffer, capacity > 0 ? (size_t)capacity : 0, 0, (sockaddr*)&sender, &len);
	if(got < 0)
	{
		// errno must be read before another call can overwrite it.
		if(errno == EAGAIN || errno == EWOULDBLOCK)
			return 0; // non-blocking, nothing waiting
		throw UDPSocketExcep("error while reading from socket.  Error code == " + Networking::getError());
	}
	num_bytes_rcvd.fetch_add((uint32_t)got, std::memory_order_relaxed);

	from = IPAddress(sender.sin_addr.s_addr);
	from_port = Port(ntohs(sender.sin_port));

	sockaddr_in local;
	socklen_t local_len = sizeof(local);
	if(::getsockname(sockethandle, (sockaddr*)&local, &local_len) == 0)
		this_address = IPAddress(local.sin_addr.s_addr);
	return (int)got;
}

void UDPSocket::readPacket(Packet& packet, IPAddress& from, Port& from_port, IPAddress& this_address)
{
	char buffer[MAX_PACKET_READ_BYTES];
	const int n = readPacket(buffer, MAX_PACKET_READ_BYTES, from, from_port, this_address, false);
	for(int i = 0; i < n; ++i)
		packet.write((unsigned char)buffer[i]);
}

// Returns at once only after setBlocking(false); a blocking socket waits here for a datagram.
bool UDPSocket::pollForPacket(Packet& packet, IPAddress& from, Port& from_port, IPAddress& this_address)
{
	// Comparing sizes lets the caller pass a packet that already holds data, since received bytes
	// are added to it.
	const size_t before = packet.getSize();
	readPacket(packet, from, from_port, this_address);
	return packet.getSize() != before;
}
