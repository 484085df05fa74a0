// libFuzzer target for Parser over unterminated buffers (not part of the g++ build).
// Build and run with clang:
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. tests/utils/Parser_fuzz.cpp utils/Parser.cpp -o
//   parser_fuzz
//   ./parser_fuzz -max_total_time=60
#include "utils/Parser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	if(size == 0)
		return 0;
	// The first byte picks the order of recognisers; the rest is the text, copied into an
	// exact-size heap block so that ASan sees any read past its end.
	const unsigned int mode = data[0];
	const size_t len = size - 1;
	char* text = (char*)std::malloc(len == 0 ? 1 : len);
	std::memcpy(text, data + 1, len);

	Parser p(text, (unsigned int)len);
	std::string token;
	for(unsigned int step = 0; !p.eof(); ++step)
	{
		const unsigned int before = p.currentpos;
		double d;
		float f;
		int n;
		switch((mode + step) % 7)
		{
		case 0:
			p.parseDouble(d);
			break;
		case 1:
			p.parseFloat(f);
			break;
		case 2:
			p.parseInt(n);
			break;
		case 3:
			p.fractionalNumberNext();
			p.parseString("1e-");
			break;
		case 4:
			p.parseIdentifier(token);
			break;
		case 5:
			p.parseAlphaToken(token);
			break;
		default:
			p.parseNonWSToken(token);
			break;
		}
		p.parseWhiteSpace();
		if(p.currentpos > p.textsize)
			std::abort();
		if(p.currentpos == before && step % 7 == 6)
			p.currentpos++; // make progress over bytes no recogniser takes
	}
	std::free(text);
	return 0;
}
