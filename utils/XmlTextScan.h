#pragma once

#include <cstddef>
#include <string>
#include <vector>

class StopQuery;

// One pass over the text of an XML document before TinyXML parses it, following TinyXML's own reading of the
// text (which node each '<' starts, where each ends, quoted attribute values, and the encoding its declaration
// sets), so that it counts exactly what TinyXML builds, or more, never less:
// - the first element opened deeper than max_depth levels (TinyXML recurses per level) or holding more than
//   max_attributes attributes (TinyXML compares each attribute with all before it) is a problem, with its line and
//   column (from 1);
// - the line ends of character data whose innermost element is a "shader" are listed (offsets into text);
// - in text TinyXML reads as UTF-8, a byte that starts a sequence longer than the continuation bytes that follow
//   it is made '?': TinyXML steps over a sequence by its first byte, and would take a '<', '>' or quote that
//   follows with it, reading a different document from the one checked.
// The text must end at its first zero byte and hold '\n' line ends only. A stop asked for while the text is
// scanned throws StopRequested (the query is asked once a mebibyte).
struct XmlTextScan
{
	std::string problem; // empty when none
	int line = 0, column = 0;
	std::vector<size_t> shader_line_ends;

	static XmlTextScan scan(std::string& text, int max_depth, int max_attributes, const StopQuery* stop);
};
