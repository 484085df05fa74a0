#pragma once

#include "utils/StreamUtils.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Reading counted arrays from binary streams that outside files feed: a count is never trusted for an
// allocation. Where the stream can tell its length, a count larger than the bytes left is refused at once;
// otherwise the array grows in bounded steps only as far as bytes actually arrive.
namespace CheckedStreamRead
{

// The bytes between the read position and the end, or -1 when the stream cannot tell.
inline int64_t bytesLeft(std::istream& s)
{
	if(!s)
		return -1;
	const std::istream::pos_type here = s.tellg();
	if(here == std::istream::pos_type(-1))
	{
		s.clear(s.rdstate() & ~std::ios::failbit);
		return -1;
	}
	s.seekg(0, std::ios::end);
	const std::istream::pos_type end = s.tellg();
	s.seekg(here);
	if(end == std::istream::pos_type(-1) || !s)
	{
		s.clear();
		s.seekg(here);
		return -1;
	}
	return (int64_t)(end - here);
}

// One raw value; false when the stream ran short.
template <class T>
inline bool readValue(std::istream& s, T& x)
{
	StreamUtils::readBasic(s, x);
	return (bool)s && s.gcount() == (std::streamsize)sizeof(T);
}

// count raw values into out (replacing it); false, with out unspecified, when the stream holds fewer.
template <class T>
inline bool readArray(std::istream& s, uint64_t count, std::vector<T>& out)
{
	out.clear();
	const int64_t left = bytesLeft(s);
	if(left >= 0 && count > (uint64_t)left / sizeof(T))
		return false;
	const uint64_t step = left >= 0 ? count : std::max<uint64_t>(1, (1u << 20) / sizeof(T));
	while(out.size() < count)
	{
		const size_t start = out.size();
		const size_t n = (size_t)std::min<uint64_t>(step, count - start);
		out.resize(start + n);
		StreamUtils::readArray(s, out.data() + start, n);
		if(!s || s.gcount() != (std::streamsize)(n * sizeof(T)))
			return false;
	}
	return true;
}

} // namespace CheckedStreamRead
