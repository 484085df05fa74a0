#pragma once

#include "lang/FunctionSignature.h"
#include "lang/OpCode.h"
#include "lang/Operand.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <string>

namespace Lang
{

// One bytecode instruction as emitted: the opcode and the one field it uses; no other field is read.
// A CALL names its target by signature and by the redefinition index of the definition the call is bound to.
class Instruction
{
public:
	Instruction();

	// Opcode name plus the operand for the opcodes that show one (see the source for the table).
	std::string toString() const;

	OpCode opcode;
	PredefinedOp predefined_op;
	FunctionSignature target_sig;
	int32_t target_redefinition; // CALL only: which definition of target_sig (0 = the first)
	float real_value;
	int32_t int_value;
	uint8_t bool_value;
	Vec2<float> vec2_value;
	Vec3<float> vec3_value;
	Matrix2<float> mat2x2_value;
	Matrix3<float> mat3x3_value;
};

} // namespace Lang
