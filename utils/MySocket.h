#pragma once

#include "utils/IPAddress.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

class FractionListener;
class SocketShouldAbortCallback;

// The exception of MySocket: one message string, given by what() (a std::exception, so that any handler
// of standard exceptions names the failure).
class MySocketExcep : public std::exception
{
public:
	explicit MySocketExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const char* what() const noexcept override { return s.c_str(); }

private:
	std::string s;
};

// Thrown when the abort callback of a socket operation answers true.
class AbortedMySocketExcep final : public MySocketExcep
{
public:
	AbortedMySocketExcep()
	    : MySocketExcep("Aborted.")
	{
	}
};

// A TCP connection (or a listening socket) with the system's wire encoding:
// 32-bit integers big-endian; 64-bit integers as the low then the high 32-bit word;
// strings as their bytes and one zero byte.
//
// Every blocking operation waits in slices of 0.5 s and asks its abort callback (when not
// null) before and after every slice; a true answer throws AbortedMySocketExcep. At most
// 1024 bytes move per platform call. Writing to a closed connection fails with an error
// text, never with a signal. Used by one thread at a time.
class MySocket
{
public:
	// Holds no socket.
	MySocket();
	// Connects to the address and port. Throws MySocketExcep.
	MySocket(const IPAddress& address, int port);
	// Looks the host up and connects to its first IPv4 address. Needs the Networking
	// instance. Throws MySocketExcep.
	MySocket(const std::string& host, int port);
	~MySocket();

	MySocket(const MySocket&) = delete;
	MySocket& operator=(const MySocket&) = delete;

	// Shuts the connection down in both directions and closes it; no effect when empty.
	void close();

	// Listens on every local IPv4 address on the port (0: a free port, then given by
	// getThisEndPort) with a backlog of 100. Throws MySocketExcep; a failed call keeps the
	// socket it created.
	void bindAndListen(int port);
	// Waits for a connection and hands it to new_socket. Throws MySocketExcep.
	void acceptConnection(MySocket& new_socket, SocketShouldAbortCallback* abort);

	// Exactly n bytes. Throws MySocketExcep ("Connection Closed." when the other end closes).
	void readTo(void* buffer, size_t n, FractionListener* listener, SocketShouldAbortCallback* abort);
	void readTo(void* buffer, size_t n, SocketShouldAbortCallback* abort);
	void write(const void* data, size_t n, FractionListener* listener, SocketShouldAbortCallback* abort);
	void write(const void* data, size_t n, SocketShouldAbortCallback* abort);

	uint32_t readUInt32(SocketShouldAbortCallback* abort);
	int readInt32(SocketShouldAbortCallback* abort);
	uint64_t readUInt64(SocketShouldAbortCallback* abort);
	// Reads up to a zero byte; throws "String too long" as soon as more than max_length
	// characters have arrived.
	const std::string readString(size_t max_length, SocketShouldAbortCallback* abort);

	void writeUInt32(uint32_t x, SocketShouldAbortCallback* abort);
	void writeInt32(int x, SocketShouldAbortCallback* abort);
	void writeUInt64(uint64_t x, SocketShouldAbortCallback* abort);
	void writeString(const std::string& s, SocketShouldAbortCallback* abort);

	// Whether the socket becomes readable (data, a waiting connection, or the other end
	// closed) within the time-out in seconds.
	bool readable(double timeout_s);

	static bool isSockHandleValid(int handle) { return handle >= 0; }

	// Kept for callers; the Nagle algorithm is left as the platform sets it.
	void setNagleAlgEnabled(bool /*enabled*/) {}

	const IPAddress& getOtherEndIPAddress() const { return otherend_ipaddr; }
	int getOtherEndPort() const { return otherend_port; }
	const IPAddress& getThisEndIPAddress() const { return thisend_ipaddr; }
	int getThisEndPort() const { return thisend_port; }

private:
	void doConnect(const IPAddress& address, int port);
	// Waits, in slices, until the socket is ready for reading or writing.
	void waitUntilReady(bool for_writing, SocketShouldAbortCallback* abort);

	int sockethandle; // -1: no socket
	IPAddress otherend_ipaddr;
	IPAddress thisend_ipaddr;
	int thisend_port;
	int otherend_port;
};
