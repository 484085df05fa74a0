#include "graphics/RowBuffer.h"

#include <algorithm>
#include <cassert>

RowBuffer::RowBuffer(size_t row_bytes_, size_t total_rows_, size_t first_bytes_)
    : row_bytes(row_bytes_)
    , total_rows(total_rows_)
    , first_bytes(std::max(first_bytes_, (size_t)1 << 20))
{
}

unsigned char* RowBuffer::rows(size_t first, size_t n)
{
	assert(first + n <= total_rows);
	if(first + n > rowsHeld())
		grow(first + n);
	return data.data() + first * row_bytes;
}

std::vector<unsigned char> RowBuffer::takeAll()
{
	if(rowsHeld() < total_rows)
		grow(total_rows);
	return std::move(data);
}

void RowBuffer::grow(size_t needed_rows)
{
	// Each step after the first at least doubles; the last one lands exactly on the picture, so a
	// complete picture wastes no capacity.
	const size_t first_rows = std::max<size_t>(1, first_bytes / std::max<size_t>(1, row_bytes));
	const size_t rows = std::min(total_rows, std::max({needed_rows, 2 * rowsHeld(), first_rows}));
	if(rows * row_bytes > data.capacity())
	{
		std::vector<unsigned char> bigger;
		bigger.reserve(rows * row_bytes);
		bigger.assign(data.begin(), data.end());
		data.swap(bigger);
	}
	data.resize(rows * row_bytes);
}
