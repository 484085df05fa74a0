#pragma once

#include "materials/Array4D.h"
#include "materials/CaptureBucket.h"
#include "utils/StreamUtils.h"

#include <istream>
#include <ostream>

// Stream form of an Array4D: uint32 d0, d1, d2, d3, uint32 element count C, then C raw elements.
// write throws StreamUtilsExcep "Write to stream failed." on a bad stream. read throws StreamUtilsExcep for a
// short stream, a count beyond what is left, or a count that differs from d0 * d1 * d2 * d3 (such an array
// could not be indexed); the array is replaced only on success. Instantiated for CaptureBucket.
namespace StreamUtils
{

template <class T>
void write(std::ostream& stream, const Array4D<T>& a);
template <class T>
void read(std::istream& stream, Array4D<T>& a);

extern template void write<CaptureBucket>(std::ostream&, const Array4D<CaptureBucket>&);
extern template void read<CaptureBucket>(std::istream&, Array4D<CaptureBucket>&);

} // namespace StreamUtils
