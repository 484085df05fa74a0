#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// A master answered a discovery request: its address as dotted text and its render port.
class MasterDiscoveredMessage final : public ThreadMessage
{
public:
	MasterDiscoveredMessage(const std::string& host_, int port_)
	    : host(host_)
	    , port(port_)
	{
	}

	ThreadMessage* clone() const override { return new MasterDiscoveredMessage(host, port); }

	std::string host;
	int port;
};
