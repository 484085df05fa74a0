#pragma once

#include <cstdint>
#include <string>

namespace Lang
{

// One 32-bit bytecode operation code. Within each run of seven the order follows the type codes.
class OpCode
{
public:
	enum Code : int32_t
	{
		PUSH_ARG_ON_STACK_R = 0,
		PUSH_ARG_ON_STACK_I,
		PUSH_ARG_ON_STACK_B,
		PUSH_ARG_ON_STACK_VEC2,
		PUSH_ARG_ON_STACK_VEC3,
		PUSH_ARG_ON_STACK_MATRIX2x2,
		PUSH_ARG_ON_STACK_MATRIX3x3,
		POP_TO_ARG_STACK_R = 7,
		POP_TO_ARG_STACK_I,
		POP_TO_ARG_STACK_B,
		POP_TO_ARG_STACK_VEC2,
		POP_TO_ARG_STACK_VEC3,
		POP_TO_ARG_STACK_MATRIX2x2,
		POP_TO_ARG_STACK_MATRIX3x3,
		EXECUTE_PREDEFINED_OP = 14,
		CALL = 15,
		RETURN = 16,
		JUMP_IF_FALSE = 17,
		JUMP = 18,
		PUSH_CONSTANTR = 19,
		PUSH_CONSTANTI = 20,
		PUSH_CONSTANTB = 21,
		PUSH_CDATA_ON_STACK_VEC2 = 22,
		PUSH_CDATA_ON_STACK_VEC3 = 23,
		PUSH_CDATA_ON_STACK_MATRIX2x2 = 24,
		PUSH_CDATA_ON_STACK_MATRIX3x3 = 25
	};
	static constexpr int32_t NUM_CODES = 26;

	OpCode(int32_t code_ = PUSH_ARG_ON_STACK_R)
	    : code(code_)
	{
	}

	// The printed name, for example "PUSH_CONSTANTR"; "unknown opcode" outside 0 to 25.
	std::string toString() const;

	int32_t code;
};

} // namespace Lang
