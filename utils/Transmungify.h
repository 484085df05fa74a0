#pragma once

#include <string>
#include <vector>

// A fixed, reversible scrambling of a text into 32-bit words. It hides text from a casual look only:
// anyone with this code can undo it, so it must never protect a secret or a password.
class Transmungify
{
public:
	// words = (text.size() + 3) / 4 words; the text is padded by repeating its first bytes.
	static void encrypt(const std::string& text, std::vector<unsigned int>& words);
	// text = the first length characters (length <= 4 * words), cut further at the first NUL.
	static void decrypt(const std::vector<unsigned int>& words, std::string& text, int length);
	// The same, reading (length + 3) / 4 words.
	static void decrypt(const unsigned int* words, std::string& text, int length);
};
