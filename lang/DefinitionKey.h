#pragma once

#include "lang/FunctionSignature.h"

#include <set>

namespace Lang
{

// Identity of one function definition: its signature and which definition of that signature it is
// (0 for the first one the builder saw). Calls bind to the definition current where they are parsed,
// so two definitions of one signature can both be needed by one program.
struct DefinitionKey
{
	FunctionSignature sig;
	int32_t redefinition = 0;

	bool operator<(const DefinitionKey& b) const
	{
		if(sig < b.sig)
			return true;
		if(b.sig < sig)
			return false;
		return redefinition < b.redefinition;
	}
	bool operator==(const DefinitionKey& b) const { return sig == b.sig && redefinition == b.redefinition; }
};

using DefinitionSet = std::set<DefinitionKey>;

} // namespace Lang
