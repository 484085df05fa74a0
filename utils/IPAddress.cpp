/*
 * Converts an IPv4 address between dotted text, four separate bytes and a stream integer. The
 * member stays in network order; parsing, byte access and streaming go through a host-order value,
 * so their shifts do not depend on the machine's byte order.
 */
#include "utils/IPAddress.h"

#include "utils/MyStream.h"
#include "utils/StringUtils.h"

#include <arpa/inet.h>

namespace
{

// One dotted part, converted as stringToInt does; -1 when it is not a number.
int partValue(const std::string& part)
{
	try
	{
		return stringToInt(part);
	}
	catch(StringUtilsExcep&)
	{
		return -1;
	}
}

} // namespace

IPAddress::IPAddress(const std::string& text)
{
	if(text.empty())
		throw MalformedIPStringExcep();

	const std::string::size_type p1 = text.find('.');
	if(p1 == std::string::npos)
		throw MalformedIPStringExcep();
	const std::string::size_type p2 = text.find('.', p1 + 1);
	if(p2 == std::string::npos)
		throw MalformedIPStringExcep();
	const std::string::size_type p3 = text.find('.', p2 + 1);
	if(p3 == std::string::npos)
		throw MalformedIPStringExcep();

	// The fourth part takes everything after the third dot: "1.2.3.4.5" splits into "1", "2", "3"
	// and "4.5".
	const std::string parts[4] = {text.substr(0, p1), text.substr(p1 + 1, p2 - p1 - 1),
	                              text.substr(p2 + 1, p3 - p2 - 1), text.substr(p3 + 1)};
	for(int i = 1; i < 4; ++i)
		if(parts[i].empty() || parts[i].size() > 3)
			throw MalformedIPStringExcep();

	uint32_t host_order = 0;
	for(int i = 0; i < 4; ++i)
	{
		const int v = partValue(parts[i]);
		if(v < 0 || v > 255)
			throw MalformedIPStringExcep();
		host_order = (host_order << 8) | (uint32_t)v;
	}
	address = htonl(host_order);
}

const std::string IPAddress::toString() const
{
	unsigned char a, b, c, d;
	getBytes(a, b, c, d);
	return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c) + "." + std::to_string(d);
}

void IPAddress::getBytes(unsigned char& a, unsigned char& b, unsigned char& c, unsigned char& d) const
{
	const uint32_t h = ntohl(address);
	a = (unsigned char)(h >> 24);
	b = (unsigned char)(h >> 16);
	c = (unsigned char)(h >> 8);
	d = (unsigned char)h;
}

void IPAddress::writeToStream(MyStream& stream) const
{
	stream.write((int)ntohl(address));
}

void IPAddress::setFromStream(MyStream& stream)
{
	int v = 0;
	stream.readTo(v);
	address = htonl((uint32_t)v);
}
