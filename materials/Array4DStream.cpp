/*
 * Writes and reads 4-D arrays as four dimensions, an element count and then the elements. The
 * reader checks the count against the dimensions before it loads elements.
 */
#include "materials/Array4DStream.h"

#include "spectral/CheckedStreamRead.h"

#include <string>

namespace StreamUtils
{

template <class T>
void write(std::ostream& stream, const Array4D<T>& a)
{
	writeBasic(stream, a.d0);
	writeBasic(stream, a.d1);
	writeBasic(stream, a.d2);
	writeBasic(stream, a.d3);
	writeBasic(stream, (uint32_t)a.data.size());
	writeArray(stream, a.data.data(), a.data.size());
	checkWrite(stream);
}

template <class T>
void read(std::istream& stream, Array4D<T>& a)
{
	uint32_t d[4], count;
	for(uint32_t& v : d)
		if(!CheckedStreamRead::readValue(stream, v))
			throw StreamUtilsExcep("Read from stream failed: array dimensions cut short.");
	if(!CheckedStreamRead::readValue(stream, count))
		throw StreamUtilsExcep("Read from stream failed: missing element count.");
	// The count is redundant and serves as a consistency check: dimensions 2 x 3 x 4 x 5 must come
	// with 120.
	const uint64_t product = (uint64_t)d[0] * d[1] * d[2] * d[3];
	if(product != count)
		throw StreamUtilsExcep("Invalid array in stream: " + std::to_string(count) + " elements for dimensions " +
		                       std::to_string(d[0]) + " x " + std::to_string(d[1]) + " x " + std::to_string(d[2]) +
		                       " x " + std::to_string(d[3]) + ".");
	// Filled separately and moved into a at the end, so a failed read leaves the caller's array as
	// it was.
	Array4D<T> result;
	if(!CheckedStreamRead::readArray(stream, count, result.data))
		throw StreamUtilsExcep("Read from stream failed: " + std::to_string(count) +
		                       " elements announced, fewer stored.");
	result.d0 = d[0];
	result.d1 = d[1];
	result.d2 = d[2];
	result.d3 = d[3];
	a = std::move(result);
}

// The template bodies live in this source file, so another element type needs its own pair of
// instantiations here to link.
template void write<CaptureBucket>(std::ostream&, const Array4D<CaptureBucket>&);
template void read<CaptureBucket>(std::istream&, Array4D<CaptureBucket>&);

} // namespace StreamUtils
