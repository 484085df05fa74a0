#pragma once

#include <cstdint>
#include <string>

class MyStream;

// Thrown by the IPAddress text constructor on text that is not a dotted IPv4 address.
class MalformedIPStringExcep
{
};

// An IPv4 address. The four bytes are held in network order (first dotted part in the
// first byte), exactly as in a platform sockaddr_in, so they copy unchanged to and from it.
class IPAddress
{
public:
	// The address 0.0.0.0.
	IPAddress()
	    : address(0)
	{
	}
	// From the 32-bit field of a platform IPv4 address, already in network order.
	explicit IPAddress(uint32_t network_order_address)
	    : address(network_order_address)
	{
	}
	// Parses dotted text "a.b.c.d". The first part may be of any length (leading zeros,
	// leading white space), the other three have 1 to 3 characters; every value is 0..255.
	// Text after the digits of a part is ignored ("1.2.3.4.5" gives 1.2.3.4).
	// Throws MalformedIPStringExcep.
	explicit IPAddress(const std::string& text);

	// Dotted decimal text, first byte first.
	const std::string toString() const;

	void getBytes(unsigned char& a, unsigned char& b, unsigned char& c, unsigned char& d) const;

	// The four bytes in order through the stream's write(int) / readTo(int&).
	void writeToStream(MyStream& stream) const;
	void setFromStream(MyStream& stream);

	uint32_t getAddr() const { return address; }

	bool operator==(const IPAddress& other) const = default;

private:
	uint32_t address; // network order
};
