#pragma once

#include "utils/MessageableThread.h"

#include <memory>

class PrintOutput;
class UDPSocket;

// The master's side of master discovery: listens on UDP port 7776 and answers each request
// {handshake, reply port} with {1234, the master's TCP render port}, sent to the request's source
// address at the reply port. Only reply ports 7100 to 7109 are answered, so the listener cannot be
// used to send datagrams to any other service. Socket errors are logged; the thread ends on a kill.
class DiscoveryPacketListener final : public MessageableThread
{
public:
	static constexpr int REPLY_TAG = 1234;

	// The discovery port is a parameter so that tests can use a free one.
	DiscoveryPacketListener(int master_tcp_port, PrintOutput& print_output, int discovery_port = 7776);
	~DiscoveryPacketListener() override;

	void run() override;

private:
	int master_tcp_port;
	std::unique_ptr<UDPSocket> listen_socket;
	std::unique_ptr<UDPSocket> reply_socket;
	PrintOutput& print_output;
	int discovery_port;
};
