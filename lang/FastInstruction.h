#pragma once

#include "lang/Operand.h"

namespace Lang
{

// One executable instruction: its handler and operand. A new one holds the operand -1.
struct FastInstruction
{
	PredefinedOp handler = nullptr;
	Operand operand;
};

} // namespace Lang
