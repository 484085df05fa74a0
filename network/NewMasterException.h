#pragma once

#include <string>

// Raised inside the slave render thread when the network manager names another master.
class NewMasterException
{
public:
	NewMasterException(const std::string& host_, int port_)
	    : host(host_)
	    , port(port_)
	{
	}

	std::string host;
	int port;
};
