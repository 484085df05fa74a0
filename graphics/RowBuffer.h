#pragma once

#include <cstddef>
#include <vector>

// Storage for the rows of a picture as a reader decodes them. It grows with the rows asked for
// (at least doubling, never beyond the picture), so a header's claimed size alone allocates little
// and memory follows the data actually decoded. Allocation failure throws std::bad_alloc.
class RowBuffer
{
public:
	// The first allocation holds about first_bytes (at least 1 MB): readers pass what the file's data
	// plausibly decodes to, so that common pictures need one allocation and no copy.
	RowBuffer(size_t row_bytes, size_t total_rows, size_t first_bytes = 0);

	// Rows [first, first + n) (within the picture), growing the storage to hold them.
	unsigned char* rows(size_t first, size_t n);
	size_t rowsHeld() const { return row_bytes == 0 ? 0 : data.size() / row_bytes; }
	size_t rowBytes() const { return row_bytes; }
	const unsigned char* row(size_t y) const { return data.data() + y * row_bytes; }

	// The storage of every row of the picture (grown to all rows first); the buffer is left empty.
	std::vector<unsigned char> takeAll();

private:
	void grow(size_t needed_rows);

	std::vector<unsigned char> data;
	size_t row_bytes;
	size_t total_rows;
	size_t first_bytes;
};
