/*
 * Splits the value at its first colon and checks both parts; the outputs are written last, so a
 * throw leaves them unchanged.
 */
#include "render/MasterAddress.h"

#include "utils/ArgumentParser.h"

void parseMasterAddress(const std::string& value, int default_port, std::string& host_out, int& port_out)
{
	const size_t colon = value.find(':');
	// Without a colon the count is npos, which takes the whole value.
	const std::string host = value.substr(0, colon);
	if(host.empty())
		throw ArgumentParserExcep("-h value must name a host, got '" + value + "'.");
	int port = default_port;
	if(colon != std::string::npos)
	{
		const std::string digits = value.substr(colon + 1);
		// Five digits reach at most 99999, so the sum below cannot overflow an int.
		bool valid = !digits.empty() && digits.size() <= 5;
		port = 0;
		for(char c : digits)
		{
			valid = valid && c >= '0' && c <= '9';
			if(valid)
				port = port * 10 + (c - '0');
		}
		// The socket layer would take a port beyond the range modulo 65536.
		if(!valid || port < 1 || port > 65535)
			throw ArgumentParserExcep("-h value must name a port from 1 to 65535, got '" + value + "'.");
	}
	host_out = host;
	port_out = port;
}
