#pragma once

#include "utils/MessageableThread.h"

#include <memory>
#include <string>

class ThreadMessageSink;
class UDPSocket;

// The slave's side of master discovery: binds the first free UDP port of 7100 to 7109, broadcasts a
// request {handshake, that port} to the discovery port every 5 s (the first at once) and posts a
// MasterDiscoveredMessage (source address, announced port) to every thread of its manager for each
// reply {1234, port}. Socket errors are logged and retried; the thread ends on a kill, or at start
// when no port is free or no broadcast socket can be made.
class ClientDiscoveryPacketSender final : public MessageableThread
{
public:
	static constexpr int FIRST_REPLY_PORT = 7100;
	static constexpr int LAST_REPLY_PORT = 7109;

	// The broadcast address and the masters' discovery port are parameters so that tests can stay on
	// the loopback interface.
	explicit ClientDiscoveryPacketSender(ThreadMessageSink* sink,
	                                     const std::string& broadcast_address = "255.255.255.255",
	                                     int master_discovery_port = 7776);
	~ClientDiscoveryPacketSender() override;

	void run() override;

private:
	void print(const std::string& text);

	std::unique_ptr<UDPSocket> listen_socket;
	std::unique_ptr<UDPSocket> broadcast_socket;
	ThreadMessageSink* sink;
	std::string broadcast_address;
	int master_discovery_port;
};
