/*
 * Carries bytes and encoded values over TCP. The typed reads and writes all end in readTo and
 * write, which split the data into chunks, wait in waitUntilReady and then make one platform call
 * per round. Connecting, listening or accepting fills the handle that these share, and close
 * empties it. Failures and aborts leave as exceptions, possibly after part of a value has already
 * moved, so the stream may then stand in the middle of a value.
 */
#include "utils/MySocket.h"

#include "utils/BigEndian.h"
#include "utils/FractionListener.h"
#include "utils/Networking.h"
#include "utils/SocketShouldAbortCallback.h"
#include "utils/StringUtils.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

const size_t MAX_CHUNK_BYTES = 1024;
const int WAIT_SLICE_MS = 500;
const int LISTEN_BACKLOG = 100;

// A null callback means that the operation cannot be aborted.
void checkAbort(SocketShouldAbortCallback* abort)
{
	if(abort && abort->shouldAbort())
		throw AbortedMySocketExcep();
}

} // namespace

MySocket::MySocket()
    : sockethandle(-1)
    , thisend_port(-1)
    , otherend_port(-1)
{
}

// Delegating first completes the object, so when doConnect throws, the destructor still runs and
// closes the handle.
MySocket::MySocket(const IPAddress& address, int port)
    : MySocket()
{
	doConnect(address, port);
}

MySocket::MySocket(const std::string& host, int port)
    : MySocket()
{
	if(!Networking::instance)
		throw MySocketExcep("Networking not inited or destroyed.");

	std::vector<IPAddress> addresses;
	try
	{
		addresses = Networking::instance->doDNSLookup(host);
	}
	catch(NetworkingExcep& e)
	{
		// Rethrown as the socket exception, so that callers handle one type for lookup and connect
		// failures alike.
		throw MySocketExcep("DNS Lookup failed: " + e.what());
	}
	if(addresses.empty())
		throw MySocketExcep("could not lookup host IP with DNS");

	doConnect(addresses[0], port);
}

MySocket::~MySocket()
{
	close();
}

void MySocket::close()
{
	if(isSockHandleValid(sockethandle))
	{
		::shutdown(sockethandle, SHUT_RDWR);
		::close(sockethandle);
		// Makes a second close, such as the destructor's, do nothing; the platform may already
		// have given the old number to another descriptor.
		sockethandle = -1;
	}
}

// Called from the constructors only, so no earlier handle can be lost here.
void MySocket::doConnect(const IPAddress& address, int port)
{
	// The address is recorded even if connecting fails, the port only after success.
	otherend_ipaddr = address;
	if(port < 1 || port > 65535) // the cast below would wrap it
		throw MySocketExcep("Could not make a TCP connection to server " + address.toString() + ":" +
		                    intToString(port) + ": not a port.");

	sockethandle = ::socket(AF_INET, SOCK_STREAM, 0);
	if(!isSockHandleValid(sockethandle))
		throw MySocketExcep("Could not create a socket.  Error code == " + Networking::getError());

	sockaddr_in server;
	std::memset(&server, 0, sizeof(server));
	server.sin_family = AF_INET;
	server.sin_addr.s_addr = address.getAddr();
	server.sin_port = htons((uint16_t)port);

	if(::connect(sockethandle, (const sockaddr*)&server, sizeof(server)) != 0)
	{
		const std::string error = Networking::getError(); // before close() changes errno
		close();
		throw MySocketExcep("Could not make a TCP connection to server " + address.toString() + ":" +
		                    intToString(port) + ", Error code: " + error);
	}

	otherend_port = port;

	sockaddr_in local;
	socklen_t len = sizeof(local);
	// The local end is only informative: if this fails, the connection stays usable and
	// thisend_port remains -1.
	if(::getsockname(sockethandle, (sockaddr*)&local, &len) == 0)
	{
		thisend_ipaddr = IPAddress(local.sin_addr.s_addr);
		thisend_port = ntohs(local.sin_port);
	}
}

void MySocket::bindAndListen(int port)
{
	// Since a failed bind or listen keeps its handle, close() must be called before trying again
	// on the same object.
	if(isSockHandleValid(sockethandle))
		throw MySocketExcep("Socket already created.");

	sockethandle = ::socket(AF_INET, SOCK_STREAM, 0);
	if(!isSockHandleValid(sockethandle))
		throw MySocketExcep("could not create a socket.  Error code == " + Networking::getError());

	// A restarted master must be able to listen again while old connections linger in
	// TIME_WAIT; a port held by a live listener is still refused.
	const int reuse = 1;
	::setsockopt(sockethandle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

	sockaddr_in addr;
	std::memset(&addr, 0, sizeof(addr));
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	addr.sin_port = htons((uint16_t)port);
	if(::bind(sockethandle, (const sockaddr*)&addr, sizeof(addr)) != 0)
		throw MySocketExcep("bind failed");

	if(::listen(sockethandle, LISTEN_BACKLOG) != 0)
		throw MySocketExcep("listen failed");

	thisend_port = port;
	sockaddr_in local;
	socklen_t len = sizeof(local);
	if(port == 0 && ::getsockname(sockethandle, (sockaddr*)&local, &len) == 0)
		thisend_port = ntohs(local.sin_port); // the port the platform chose
}

void MySocket::waitUntilReady(bool for_writing, SocketShouldAbortCallback* abort)
{
	// With no socket there is nothing to wait for: the following call reports the error.
	if(!isSockHandleValid(sockethandle))
		return;
	while(true)
	{
		pollfd pfd;
		pfd.fd = sockethandle;
		pfd.events = for_writing ? POLLOUT : POLLIN;
		pfd.revents = 0;

		checkAbort(abort);
		const int rc = ::poll(&pfd, 1, WAIT_SLICE_MS);
		// Saved at once because the abort callback may make calls that change errno.
		const int poll_errno = errno;
		// Asking again catches a request made during the wait, even if the socket became ready
		// meanwhile.
		checkAbort(abort);

		// Ready, or an error that the following platform call reports. A time-out or an
		// interruption by a signal starts the next slice.
		if(rc > 0 || (rc < 0 && poll_errno != EINTR))
			return;
	}
}

void MySocket::acceptConnection(MySocket& new_socket, SocketShouldAbortCallback* abort)
{
	waitUntilReady(false, abort);

	sockaddr_in client;
	socklen_t len = sizeof(client);
	const int handle = ::accept(sockethandle, (sockaddr*)&client, &len);
	if(!isSockHandleValid(handle))
		throw MySocketExcep("accept failed");

	// Closed only after accept has succeeded, so a failure or an abort leaves new_socket's former
	// connection untouched.
	new_socket.close();
	new_socket.sockethandle = handle;
	new_socket.otherend_ipaddr = IPAddress(client.sin_addr.s_addr);
	new_socket.otherend_port = ntohs(client.sin_port);
}

void MySocket::readTo(void* buffer, size_t n, FractionListener* listener, SocketShouldAbortCallback* abort)
{
	char* pos = (char*)buffer;
	size_t remaining = n;
	// With n = 0 neither the socket nor the callback is touched, and the division by n below is
	// never reached.
	while(remaining > 0)
	{
		// An upper limit only, as recv may return less: 2500 bytes take at least three rounds, of
		// at most 1024, 1024 and 452.
		const size_t chunk = remaining < MAX_CHUNK_BYTES ? remaining : MAX_CHUNK_BYTES;
		waitUntilReady(false, abort);

		const ssize_t got = ::recv(sockethandle, pos, chunk, 0);
		if(got < 0)
		{
			// Interrupted before any data arrived, so the same chunk is tried again.
			if(errno == EINTR)
				continue;
			throw MySocketExcep("Read failed, error: " + Networking::getError());
		}
		// chunk is at least 1, so a zero result can only mean that the other end has closed.
		if(got == 0)
			throw MySocketExcep("Connection Closed.");

		remaining -= (size_t)got;
		if(listener)
			listener->setFraction((float)(n - remaining) / (float)n);
		// An abort here comes after the bytes have left the stream, even if they completed the
		// request; they cannot be read again.
		checkAbort(abort);
		pos += got;
	}
}

void MySocket::readTo(void* buffer, size_t n, SocketShouldAbortCallback* abort)
{
	readTo(buffer, n, nullptr, abort);
}

void MySocket::write(const void* data, size_t n, FractionListener* listener, SocketShouldAbortCallback* abort)
{
	const char* pos = (const char*)data;
	size_t remaining = n;
	while(remaining > 0)
	{
		const size_t chunk = remaining < MAX_CHUNK_BYTES ? remaining : MAX_CHUNK_BYTES;
		waitUntilReady(true, abort);

		// MSG_NOSIGNAL: a closed connection gives EPIPE here, never SIGPIPE.
		const ssize_t sent = ::send(sockethandle, pos, chunk, MSG_NOSIGNAL);
		if(sent < 0)
		{
			if(errno == EINTR)
				continue;
			throw MySocketExcep("write failed.  Error code == " + Networking::getError());
		}

		remaining -= (size_t)sent;
		// Reports the share handed to the platform, not what the other end has received: 1024 of
		// 4096 bytes gives 0.25.
		if(listener && sent > 0)
			listener->setFraction((float)(n - remaining) / (float)n);
		pos += sent;
	}
}

void MySocket::write(const void* data, size_t n, SocketShouldAbortCallback* abort)
{
	write(data, n, nullptr, abort);
}

uint32_t MySocket::readUInt32(SocketShouldAbortCallback* abort)
{
	unsigned char b[4];
	readTo(b, 4, abort);
	return loadBigEndian32(b);
}

int MySocket::readInt32(SocketShouldAbortCallback* abort)
{
	// Reinterprets the same 32 bits as two's complement: 0xffffffff becomes -1.
	return (int)readUInt32(abort);
}

uint64_t MySocket::readUInt64(SocketShouldAbortCallback* abort)
{
	// Two separate statements fix the order of the reads; within one expression the compiler could
	// choose either order.
	const uint64_t low = readUInt32(abort);
	const uint64_t high = readUInt32(abort);
	return low | (high << 32);
}

const std::string MySocket::readString(size_t max_length, SocketShouldAbortCallback* abort)
{
	std::string s;
	while(true)
	{
		char c;
		// Reading byte by byte leaves whatever follows the zero byte in the stream for the next
		// read, at the cost of one wait and one recv per character.
		readTo(&c, 1, abort);
		if(c == '\0')
			return s;
		s.push_back(c);
		// Checked after appending, so exactly max_length characters are accepted: with a limit of
		// 3, "abc" passes and a fourth character throws.
		if(s.size() > max_length)
			throw MySocketExcep("String too long");
	}
}

void MySocket::writeUInt32(uint32_t x, SocketShouldAbortCallback* abort)
{
	unsigned char b[4];
	storeBigEndian32(b, x);
	write(b, 4, abort);
}

void MySocket::writeInt32(int x, SocketShouldAbortCallback* abort)
{
	writeUInt32((uint32_t)x, abort);
}

void MySocket::writeUInt64(uint64_t x, SocketShouldAbortCallback* abort)
{
	// Must match readUInt64, low word first: 0x0000000100000002 goes out as the bytes 00 00 00 02
	// 00 00 00 01.
	writeUInt32((uint32_t)x, abort);
	writeUInt32((uint32_t)(x >> 32), abort);
}

// s must contain no zero byte: readString would stop there and leave the rest to be taken for the
// next value.
void MySocket::writeString(const std::string& s, SocketShouldAbortCallback* abort)
{
	// c_str() holds the terminating zero byte.
	write(s.c_str(), s.size() + 1, abort);
}

bool MySocket::readable(double timeout_s)
{
	pollfd pfd;
	pfd.fd = sockethandle;
	pfd.events = POLLIN;
	pfd.revents = 0;

	// A negative or NaN time-out becomes 0, which checks without waiting.
	const double t = timeout_s > 0 ? timeout_s : 0;
	timespec ts;
	ts.tv_sec = (time_t)t;
	// The fraction of a second in nanoseconds: 2.25 s gives 2 and 250000000.
	ts.tv_nsec = (long)((t - (double)ts.tv_sec) * 1e9);
	// A time-out, an error and an interruption by a signal all answer false. So does an empty
	// socket, because poll ignores a negative descriptor.
	return ::ppoll(&pfd, 1, &ts, nullptr) > 0;
}
