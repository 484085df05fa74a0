#pragma once

#include "utils/IPAddress.h"
#include "utils/Singleton.h"

#include <string>
#include <vector>

// The exception of Networking: one message string.
class NetworkingExcep
{
public:
	explicit NetworkingExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

// The process-wide networking service. Its instance (Singleton<Networking>::instance)
// marks the networking layer as ready: the socket classes refuse to work without it.
// Host look-ups are re-entrant; any thread may call them.
class Networking final : public Singleton<Networking>
{
public:
	// Checks that the host name of this machine can be read. Throws NetworkingExcep.
	Networking();
	virtual ~Networking();

	// Every IPv4 address of the host, in the resolver's order; may be empty when the
	// name exists without IPv4 addresses. Throws NetworkingExcep when the look-up fails.
	std::vector<IPAddress> doDNSLookup(const std::string& host);

	// The host name of the address. Throws NetworkingExcep.
	const std::string doReverseDNSLookup(const IPAddress& address);

	// This machine's host name. Throws NetworkingExcep.
	static const std::string getHostName();

	// English text of the calling thread's current socket error code (errno).
	static const std::string getError();
};
