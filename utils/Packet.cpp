/*
 * Serialises typed values into a byte vector, most significant byte first, and reads them back.
 * The typed writes grow the vector through appendBytes, and the reads go through takeBytes, which
 * checks the bounds and moves the read position. No type tags are stored, so values must be read
 * in the order and with the types they were written.
 */
#include "utils/Packet.h"

#include "utils/BigEndian.h"
#include "utils/StringUtils.h"

#include <cassert>
#include <cstring>

Packet::Packet()
    : read_index(0)
{
}

Packet::~Packet() {}

// The pointer holds only until data grows again, so callers fill the new bytes at once.
unsigned char* Packet::appendBytes(size_t n)
{
	const size_t old_size = data.size();
	data.resize(old_size + n);
	return data.data() + old_size;
}

const unsigned char* Packet::takeBytes(size_t n)
{
	// Comparing with the bytes that remain avoids a sum that could wrap for a huge n.
	if(n > data.size() - (size_t)read_index)
		throw MyStreamExcep("read past end of packet.");
	const unsigned char* p = data.data() + read_index;
	read_index += (int32_t)n;
	return p;
}

void Packet::write(char x)
{
	*appendBytes(1) = (unsigned char)x;
}

void Packet::write(unsigned char x)
{
	*appendBytes(1) = x;
}

void Packet::write(unsigned short x)
{
	// 0x1234 is stored as 0x12, 0x34.
	unsigned char* p = appendBytes(2);
	p[0] = (unsigned char)(x >> 8);
	p[1] = (unsigned char)x;
}

void Packet::write(int x)
{
	storeBigEndian32(appendBytes(4), (uint32_t)x);
}

void Packet::write(float x)
{
	// Copies the bit pattern instead of converting the number: 1.0f goes out as 3F 80 00 00.
	uint32_t bits;
	std::memcpy(&bits, &x, 4);
	storeBigEndian32(appendBytes(4), bits);
}

void Packet::write(const std::string& s)
{
	// "abc" takes seven bytes: 00 00 00 03, then the three characters.
	write((int)s.size());
	write(s.data(), (int)s.size());
}

void Packet::write(const void* src, int n)
{
	assert(n >= 0);
	// Zero bytes need no source, so src may be null then.
	if(n <= 0)
		return;
	std::memcpy(appendBytes((size_t)n), src, (size_t)n);
}

void Packet::readTo(char& x)
{
	x = (char)*takeBytes(1);
}

void Packet::readTo(unsigned short& x)
{
	const unsigned char* p = takeBytes(2);
	x = (unsigned short)((p[0] << 8) | p[1]);
}

void Packet::readTo(float& x)
{
	const uint32_t bits = loadBigEndian32(takeBytes(4));
	std::memcpy(&x, &bits, 4);
}

void Packet::readTo(int& x)
{
	x = (int)loadBigEndian32(takeBytes(4));
}

void Packet::readTo(std::string& s, int max_length)
{
	int length;
	readTo(length);
	// Tested before the cast to size_t, which would turn a negative length into a huge one.
	if(length < 0 || length > max_length)
		throw MyStreamExcep("String was too long.");
	const unsigned char* p = takeBytes((size_t)length);
	s.assign((const char*)p, (size_t)length);
}

void Packet::readTo(void* buffer, int n)
{
	// A negative count is refused like any count beyond the end.
	if(n < 0)
		throw MyStreamExcep("read past end of packet.");
	const unsigned char* p = takeBytes((size_t)n);
	if(n > 0)
		std::memcpy(buffer, p, (size_t)n);
}

void Packet::writeToStream(MyStream& stream) const
{
	stream.write(data.data(), (int)data.size());
}

void Packet::writeToStreamSized(MyStream& stream) const
{
	stream.write((int)data.size());
	writeToStream(stream);
}

void Packet::readFromStreamSize(MyStream& stream)
{
	int n;
	stream.readTo(n);
	// The cast covers negative counts with one comparison: -1 becomes 4294967295, far above the
	// limit.
	if((uint32_t)n > MAX_SIZED_PACKET_BYTES)
		throw MyStreamExcep("invalid packet size: " + intToString(n));
	// Read into a separate vector and swapped in at the end, so a read that throws leaves the old
	// bytes in place.
	std::vector<unsigned char> bytes((size_t)n);
	stream.readTo(bytes.data(), n);
	data.swap(bytes);
}
