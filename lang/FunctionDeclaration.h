#pragma once

#include "lang/FunctionSignature.h"

#include <string>
#include <vector>

namespace Lang
{

// A function's signature and return type.
struct FunctionDeclaration
{
	FunctionSignature sig;
	Type return_type = TYPE_REAL;
};

// One parameter of a definition being built: type, name and argument-stack offset (negative).
struct StackFunctionDefinitionParam
{
	Type type;
	std::string name;
	int32_t offset;
};

// The parameter layout of a definition, in parameter order.
struct StackFunctionDefinition
{
	std::vector<StackFunctionDefinitionParam> params;
};

} // namespace Lang
