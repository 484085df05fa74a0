/*
 * Packs bits into bytes, with setBit and getBit as the shared access path for appending, comparing
 * and matching. Appending grows the storage before setBit writes, because setBit itself never
 * grows it.
 */
#include "utils/BitArray.h"

#include <cassert>
#include <cstring>

BitArray::BitArray()
    : bytes(1, 0)
    , num_bits(0)
{
}

BitArray::BitArray(int n)
    : bytes((n >> 3) + 1, 0)
    , num_bits(n)
{
	assert(n >= 0);
}

bool BitArray::operator==(const BitArray& other) const
{
	if(num_bits != other.num_bits)
		return false;
	// Compared bit by bit because the last byte has spare bits beyond num_bits, which must not
	// affect equality.
	for(int i = 0; i < num_bits; ++i)
		if(getBit(i) != other.getBit(i))
			return false;
	return true;
}

void BitArray::setBit(int i, bool b)
{
	// Bit 10, for example, is mask 4 in byte 1.
	const unsigned char mask = (unsigned char)(1u << (i & 7));
	if(b)
		bytes[i >> 3] |= mask;
	else
		bytes[i >> 3] &= (unsigned char)~mask;
}

void BitArray::printBits(std::string& out) const
{
	for(int i = 0; i < num_bits; ++i)
		out.push_back(printBit(i));
}

void BitArray::pushBack(bool b)
{
	// Going from 7 to 8 bits adds a second byte although bit 7 still fits in the first; this keeps
	// the size at (8 >> 3) + 1 = 2.
	if(((num_bits + 1) & 7) == 0)
		bytes.push_back(0);
	setBit(num_bits, b);
	++num_bits;
}

int BitArray::pushBackFromBuffer(const unsigned char* src, int count)
{
	assert(count >= 0);
	bytes.resize(((num_bits + count) >> 3) + 1, 0);
	for(int i = 0; i < count; ++i)
		setBit(num_bits + i, (src[i >> 3] >> (i & 7)) & 1);
	num_bits += count;
	return (count >> 3) + 1;
}

int BitArray::writeToBuffer(unsigned char* dst) const
{
	const int n = (num_bits >> 3) + 1;
	std::memcpy(dst, bytes.data(), n);
	return n;
}

void BitArray::resize(int n)
{
	assert(n >= num_bits);
	bytes.resize((n >> 3) + 1, 0);
}

bool BitArray::doesContain(const BitArrayConstIterator& at, const BitArray& pattern) const
{
	if(pattern.num_bits == 0)
		return true;
	const BitArray& src = *at.getArray();
	const int index = at.getIndex();
	if(index < 0 || index >= num_bits)
		return false;
	// The pattern must lie below the end of this array (and of the array read).
	if(pattern.num_bits > num_bits - index || pattern.num_bits > src.num_bits - index)
		return false;
	for(int i = 0; i < pattern.num_bits; ++i)
		if(src.getBit(index + i) != pattern.getBit(i))
			return false;
	return true;
}
