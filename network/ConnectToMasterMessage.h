#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// The network manager orders the slave to work for this master.
class ConnectToMasterMessage final : public ThreadMessage
{
public:
	ConnectToMasterMessage(const std::string& host_, int port_)
	    : host(host_)
	    , port(port_)
	{
	}

	ThreadMessage* clone() const override { return new ConnectToMasterMessage(host, port); }

	std::string host;
	int port;
};
