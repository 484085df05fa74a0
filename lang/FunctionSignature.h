#pragma once

#include "lang/Type.h"

#include <string>
#include <vector>

namespace Lang
{

// A function's identity: its name and ordered argument types (the return type is not part of it).
// Totally ordered by operator< so that it can key maps and sets.
class FunctionSignature
{
public:
	FunctionSignature() = default;
	FunctionSignature(const std::string& name_, const std::vector<Type>& param_types_)
	    : name(name_)
	    , param_types(param_types_)
	{
	}

	// "name(t0, t1)"; "name()" without arguments; a code outside 0 to 6 prints as "unknown".
	std::string toString() const;

	bool operator==(const FunctionSignature& b) const { return name == b.name && param_types == b.param_types; }

	std::string name;
	std::vector<Type> param_types;
};

// Names byte-wise as unsigned bytes (a proper prefix is less), then fewer arguments, then argument codes in order.
bool operator<(const FunctionSignature& a, const FunctionSignature& b);

} // namespace Lang
