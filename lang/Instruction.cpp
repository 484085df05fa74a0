/*
 * Gives each operand field of an emitted instruction a defined start value and prints the
 * instruction as its opcode name, followed by the operand for the opcodes that the switch lists.
 */
#include "lang/Instruction.h"

#include "utils/StringUtils.h"

namespace Lang
{

Instruction::Instruction()
    : predefined_op(nullptr)
    , target_redefinition(0)
    , real_value(0)
    , int_value(0)
    , bool_value(0)
    , vec2_value(0, 0)
    , vec3_value(0, 0, 0)
    , mat2x2_value(0, 0, 0, 0)
    , mat3x3_value(Matrix3<float>::identity())
{
}

std::string Instruction::toString() const
{
	const std::string name = opcode.toString();
	switch(opcode.code)
	{
	case OpCode::PUSH_ARG_ON_STACK_R:
	case OpCode::PUSH_ARG_ON_STACK_VEC3:
	case OpCode::PUSH_CONSTANTI:
		return name + " " + ::intToString(int_value);
	// target_redefinition is left out, so calls bound to different definitions of one signature
	// print alike.
	case OpCode::CALL:
		return name + " target sig=" + target_sig.toString();
	case OpCode::RETURN:
		return name + " stack offset=" + ::intToString(int_value);
	case OpCode::JUMP_IF_FALSE:
	case OpCode::JUMP:
		return name + " relative offset=" + ::intToString(int_value);
	case OpCode::PUSH_CONSTANTR:
		return name + " " + ::floatToString(real_value);
	default:
		return name;
	}
}

} // namespace Lang
