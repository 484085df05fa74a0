#pragma once

#include "utils/RefCounted.h"
#include "utils/Reference.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Lang
{

// One parameter of a definition in source text: its name, then its type name (unresolved).
struct Argument
{
	std::string name;
	std::string type_name;
};

// A parse-tree node. The root holds the definitions of one text; a definition exactly one body expression;
// a call its argument expressions. Infix operators are calls named "add", "sub", ... "and", "or".
class ASTNode final : public RefCounted
{
public:
	enum Kind : int32_t
	{
		ROOT = 0,
		FUNCTION_DEFINITION = 1,
		FUNCTION_DECLARATION = 2, // never produced by the parser
		CALL = 3,
		VARIABLE = 4,
		REAL_LITERAL = 5,
		INT_LITERAL = 6,
		STRING_LITERAL = 7,
		BOOL_LITERAL = 8
	};

	explicit ASTNode(int32_t kind_, unsigned int pos_ = 0)
	    : kind(kind_)
	    , pos(pos_)
	{
	}

	int32_t kind;
	std::string name;             // defined, called or referenced name
	std::vector<Argument> args;   // parameters of a definition
	std::string return_type_name; // of a definition
	float real_value = 0;         // REAL_LITERAL
	int32_t int_value = 0;        // INT_LITERAL
	bool bool_value = false;      // BOOL_LITERAL
	std::string string_value;     // STRING_LITERAL
	unsigned int pos;             // byte index of the node's first token in the source text
	int32_t height = 1;           // levels of the expression below and including this node
	std::vector<Reference<ASTNode>> children;
};

} // namespace Lang
