#pragma once

#include "utils/StringUtils.h"

#include <string>

// A 16-bit port number in host order; 0 after default construction.
class Port
{
public:
	Port()
	    : port(0)
	{
	}
	Port(unsigned short port_)
	    : port(port_)
	{
	}

	unsigned short getPort() const { return port; }

	// The decimal text of the number.
	const std::string toString() const { return intToString(port); }

	bool operator==(const Port& other) const = default;

private:
	unsigned short port;
};
