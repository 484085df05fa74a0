/*
 * Scrambles text four bytes at a time into words and back. Each byte is shifted by a constant and
 * moved to another place in the word, which is then XORed and added to; decodeWord undoes these
 * steps in reverse order.
 */
#include "utils/Transmungify.h"

#include <algorithm>

namespace
{

const unsigned int XOR_CONSTANT = 0x6A3F29C5u;
const unsigned int ADD_CONSTANT = 0x1D8B4E73u;
const unsigned char BYTE_CONSTANTS[4] = {0x5B, 0xC1, 0x37, 0x9E};
// Byte i of a group goes to byte PERMUTATION[i] of its word.
const int PERMUTATION[4] = {2, 0, 3, 1};

unsigned int encodeWord(const unsigned char* bytes)
{
	unsigned int w = 0;
	// The subtraction wraps at 256: a first byte 0x41 becomes 0x41 - 0x5B = 0xE6 and lands in bits
	// 16 to 23.
	for(int i = 0; i < 4; ++i)
		w |= (unsigned int)(unsigned char)(bytes[i] - BYTE_CONSTANTS[i]) << (8 * PERMUTATION[i]);
	return (w ^ XOR_CONSTANT) + ADD_CONSTANT;
}

void decodeWord(unsigned int w, char* bytes)
{
	w = (w - ADD_CONSTANT) ^ XOR_CONSTANT;
	for(int i = 0; i < 4; ++i)
		bytes[i] = (char)(unsigned char)(((w >> (8 * PERMUTATION[i])) & 0xFF) + BYTE_CONSTANTS[i]);
}

} // namespace

void Transmungify::encrypt(const std::string& text, std::vector<unsigned int>& words)
{
	const size_t num_words = (text.size() + 3) / 4;
	words.resize(num_words);
	for(size_t w = 0; w < num_words; ++w)
	{
		// Five characters need two words; the second group takes indices 4, 0, 1, 2. Empty text
		// makes no words, so the modulo never divides by zero.
		unsigned char group[4];
		for(size_t i = 0; i < 4; ++i)
			group[i] = (unsigned char)text[(4 * w + i) % text.size()];
		words[w] = encodeWord(group);
	}
}

void Transmungify::decrypt(const std::vector<unsigned int>& words, std::string& text, int length)
{
	// Never read beyond the words given.
	length = std::min(length, (int)std::min(words.size() * 4, (size_t)0x7FFFFFFC));
	decrypt(words.data(), text, length);
}

void Transmungify::decrypt(const unsigned int* words, std::string& text, int length)
{
	if(length <= 0)
	{
		text.clear();
		return;
	}
	const int num_words = length / 4 + (length % 4 != 0);
	text.resize((size_t)num_words * 4);
	for(int w = 0; w < num_words; ++w)
		decodeWord(words[w], &text[(size_t)w * 4]);
	// Drops the padding that came with the last whole word.
	text.resize(length);
	const size_t nul = text.find('\0');
	if(nul != std::string::npos)
		text.resize(nul);
}
