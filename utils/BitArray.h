#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

class BitArrayConstIterator;

// A growable array of bits. Bit i is bit (i & 7) of byte i >> 3, least significant first; the storage always
// holds (num_bits >> 3) + 1 bytes.
class BitArray
{
public:
	BitArray();
	explicit BitArray(int num_bits);

	bool operator==(const BitArray& other) const;
	bool operator!=(const BitArray& other) const { return !(*this == other); }

	int size() const { return num_bits; }
	bool getBit(int i) const
	{
		assert(i >= 0 && (size_t)(i >> 3) < bytes.size());
		return (bytes[i >> 3] >> (i & 7)) & 1;
	}
	void setBit(int i, bool b);

	char printBit(int i) const { return getBit(i) ? '1' : '0'; }
	// Appends one character per bit, bit 0 first.
	void printBits(std::string& out) const;

	void pushBack(bool b);
	// Appends bits 0 to count - 1 of src; returns (count >> 3) + 1.
	int pushBackFromBuffer(const unsigned char* src, int count);
	// Copies the (num_bits >> 3) + 1 storage bytes to dst and returns that number.
	int writeToBuffer(unsigned char* dst) const;
	// Sets the storage to (n >> 3) + 1 bytes; the bit count is unchanged. n >= size().
	void resize(int n);

	// Whether pattern's bits stand in at's array from at's index (a match at that one position).
	bool doesContain(const BitArrayConstIterator& at, const BitArray& pattern) const;

private:
	std::vector<unsigned char> bytes;
	int num_bits;
};

// A read position in a BitArray.
class BitArrayConstIterator
{
public:
	BitArrayConstIterator(const BitArray* array_, int index_)
	    : array(array_)
	    , index(index_)
	{
	}
	const BitArray* getArray() const { return array; }
	int getIndex() const { return index; }

private:
	const BitArray* array;
	int index;
};
