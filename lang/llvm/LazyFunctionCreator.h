#pragma once

#include <string>
#include <vector>

namespace Lang
{

// The native symbols generated code may reference: the host functions and the single-precision maths
// functions (also those LLVM calls for its sin, cos and pow intrinsics), by name.
// Throws VMInternalExcep "Tried to lazy link function '<name>'." for any other name.
void* lazyFunctionCreator(const std::string& name);

// Every name lazyFunctionCreator resolves.
const std::vector<std::string>& resolverNames();

} // namespace Lang
