#pragma once

#include "utils/MTwister.h"

#include <map>
#include <set>
#include <string>

// Renames the identifiers of GPU kernel source text and optionally strips comments and collapses white space.
// Keywords, built-ins, numbers, strings and preprocessor lines pass through unchanged. Unknown characters throw
// Tavrin::Exception.
class Obfuscator
{
public:
	Obfuscator(bool collapse_whitespace, bool strip_comments, bool rename_identifiers, bool random_names);

	// The new name of identifier; the same identifier always gets the same name.
	std::string mapToken(const std::string& identifier);
	std::string obfuscate(const std::string& source);

private:
	bool collapse_whitespace;
	bool strip_comments;
	bool rename_identifiers;
	bool random_names;
	std::set<std::string> reserved_words;
	std::map<std::string, std::string> renames;
	std::set<std::string> used_names;
	MTwister rng;
	int next_token_index;
};
