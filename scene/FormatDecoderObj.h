#pragma once

#include "scene/ModelDecoder.h"

class StopQuery;

// Decoder of Wavefront OBJ text: "v", "vt", "vn", "f" and "usemtl" lines; every other statement is ignored.
// One UV set, exposed as "default", whose tuples are the "vt" lines in order. Every face corner becomes a
// vertex of its own and a face of n corners (at most 256 are read) becomes a fan of n - 2 triangles. Lines end
// at LF, CR LF or a lone CR. The file is parsed in one pass without allocating per face, a block of whole
// lines at a time, so that only a block of the text is held. A line longer than max_line_length bytes is
// refused ("OBJ file '<path>': line <n> is longer than <max> bytes."); the stop query, when given, is asked
// at every block and a stop throws StopRequested.
class FormatDecoderObj final : public ModelDecoder
{
public:
	static constexpr size_t DEFAULT_BLOCK_SIZE = 4 << 20;
	static constexpr size_t DEFAULT_MAX_LINE_LENGTH = 64 << 20;

	explicit FormatDecoderObj(size_t block_size_ = DEFAULT_BLOCK_SIZE,
	                          size_t max_line_length_ = DEFAULT_MAX_LINE_LENGTH, const StopQuery* stop_ = nullptr)
	    : block_size(block_size_)
	    , max_line_length(max_line_length_)
	    , stop(stop_)
	{
	}
	std::string getExtensionType() const override { return "obj"; }
	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale) override;

private:
	size_t block_size;
	size_t max_line_length;
	const StopQuery* stop; // not owned
};
