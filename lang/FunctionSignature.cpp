/*
 * Formats signatures for display and orders them for use as keys.
 */
#include "lang/FunctionSignature.h"

#include <cstring>

namespace Lang
{

std::string FunctionSignature::toString() const
{
	std::string s = name + "(";
	for(size_t i = 0; i < param_types.size(); ++i)
	{
		if(i > 0)
			s += ", ";
		s += typeName(param_types[i]);
	}
	return s + ")";
}

bool operator<(const FunctionSignature& a, const FunctionSignature& b)
{
	// Comparing the common length first lets a prefix tie: "ab" and "abc" match over 2 bytes, then
	// the shorter is less.
	const size_t n = std::min(a.name.size(), b.name.size());
	const int c = std::memcmp(a.name.data(), b.name.data(), n); // memcmp compares as unsigned bytes
	if(c != 0)
		return c < 0;
	if(a.name.size() != b.name.size())
		return a.name.size() < b.name.size();
	// Equal counts here keep the index below valid for both lists.
	if(a.param_types.size() != b.param_types.size())
		return a.param_types.size() < b.param_types.size();
	for(size_t i = 0; i < a.param_types.size(); ++i)
		if(a.param_types[i] != b.param_types[i])
			return a.param_types[i] < b.param_types[i];
	return false;
}

} // namespace Lang
