#pragma once

#include "utils/IPAddress.h"
#include "utils/Port.h"

#include <atomic>
#include <cstdint>
#include <string>

class Packet;

// The exception of UDPSocket: one message string.
class UDPSocketExcep
{
public:
	explicit UDPSocketExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// An IPv4 datagram socket. Needs the Networking instance. A failed operation leaves the
// socket open. Used by one thread at a time; the byte counters are process-wide statistics.
class UDPSocket
{
public:
	// The most bytes the Packet forms of readPacket and pollForPacket take from a datagram.
	static const int MAX_PACKET_READ_BYTES = 1024;

	// Creates the socket. Throws UDPSocketExcep.
	UDPSocket();
	~UDPSocket();

	UDPSocket(const UDPSocket&) = delete;
	UDPSocket& operator=(const UDPSocket&) = delete;

	// Binds to every local IPv4 address on the port (0: a free port, then given by
	// getBoundPort). Throws UDPSocketExcep.
	void bindToPort(const Port& port);
	void enableBroadcast();
	// Throws UDPSocketExcep.
	void setBlocking(bool blocking);

	// Sends the bytes as one datagram. Throws UDPSocketExcep.
	void sendPacket(const char* data, int n, const IPAddress& to, const Port& port);
	void sendPacket(const Packet& packet, const IPAddress& to, const Port& port);

	// Receives one datagram, cut to the capacity, and returns its size; 0 at once when the
	// socket is non-blocking and nothing is waiting. this_address is the local address the
	// socket is bound to. The last argument has no effect. Throws UDPSocketExcep.
	int readPacket(char* buffer, int capacity, IPAddress& from, Port& from_port, IPAddress& this_address, bool);
	// The same with at most MAX_PACKET_READ_BYTES bytes, appended to the packet.
	void readPacket(Packet& packet, IPAddress& from, Port& from_port, IPAddress& this_address);
	// As readPacket; false when nothing was received.
	bool pollForPacket(Packet& packet, IPAddress& from, Port& from_port, IPAddress& this_address);

	const Port& getBoundPort() const { return bound_port; }

	static uint32_t getNumBytesSent() { return num_bytes_sent.load(std::memory_order_relaxed); }
	static uint32_t getNumBytesRcvd() { return num_bytes_rcvd.load(std::memory_order_relaxed); }
	static void resetNumBytesSent() { num_bytes_sent.store(0, std::memory_order_relaxed); }
	static void resetNumBytesRcvd() { num_bytes_rcvd.store(0, std::memory_order_relaxed); }

	static bool isSockHandleValid(int handle) { return handle >= 0; }

private:
	int sockethandle; // -1: no socket
	Port bound_port;  // 65535 until bound

	// Wrap on overflow; relaxed atomics so that concurrent senders do not race.
	static std::atomic<uint32_t> num_bytes_sent;
	static std::atomic<uint32_t> num_bytes_rcvd;
};
