#pragma once

#include "utils/MyStream.h"

#include <cstdint>
#include <string>
#include <vector>

// A byte buffer with typed big-endian appends and reads: the body of a UDP datagram.
// Writes append at the end; reads start at the read position and advance it. A read that
// finds too few bytes throws MyStreamExcep "read past end of packet." and moves nothing.
class Packet final : public MyStream
{
public:
	// The largest byte count readFromStreamSize accepts.
	static constexpr uint32_t MAX_SIZED_PACKET_BYTES = 1000000;

	Packet();
	virtual ~Packet();

	void write(char x) override;
	void write(unsigned short x) override;
	void write(int x) override;
	void write(float x) override;
	// The length as write(int), then the bytes without terminator.
	void write(const std::string& s) override;
	void write(const void* data, int n) override;

	void readTo(char& x) override;
	void readTo(unsigned short& x) override;
	void readTo(float& x) override;
	void readTo(int& x) override;
	// A length below 0 or above max_length throws "String was too long." (the length stays read).
	void readTo(std::string& s, int max_length) override;
	void readTo(void* buffer, int n) override;

	virtual void write(unsigned char x);

	// All the bytes through the other stream's write(data, n).
	void writeToStream(MyStream& stream) const;
	// The byte count as write(int), then all the bytes.
	void writeToStreamSized(MyStream& stream) const;
	// Replaces the bytes by a sized block of the other stream (count, then bytes); a count
	// above MAX_SIZED_PACKET_BYTES (or negative) throws "invalid packet size: N" before
	// anything is allocated. The read position is not changed.
	void readFromStreamSize(MyStream& stream);

	const std::vector<unsigned char>& getData() const { return data; }
	size_t getSize() const { return data.size(); }
	int getReadIndex() const { return read_index; }

private:
	unsigned char* appendBytes(size_t n);
	// Checks that n bytes remain and returns where they start; advances the position.
	const unsigned char* takeBytes(size_t n);

	std::vector<unsigned char> data;
	int32_t read_index;
};
