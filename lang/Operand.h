#pragma once

#include <cstdint>

namespace Lang
{

// The 8-byte operand cell of an executable instruction; its first bytes hold what the opcode needs
// (an int, a float, a byte or an index). A new operand holds -1.
union Operand
{
	Operand()
	    : raw(-1)
	{
	}

	int64_t raw;
	int32_t int_value;
	uint32_t uint_value;
	float real_value;
	uint8_t bool_value;
};
static_assert(sizeof(Operand) == 8);

class VMState;

// A bytecode handler: works on the state's stacks and moves its pc on.
using PredefinedOp = void (*)(VMState*, const Operand*);

} // namespace Lang
