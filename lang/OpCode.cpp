/*
 * Turns an operation code into its printed name by using the code as the index into a table.
 */
#include "lang/OpCode.h"

namespace Lang
{

std::string OpCode::toString() const
{
	// Entry i must name the code whose value is i: 17 gives JUMP_IF_FALSE, for example. A code
	// added to the enum therefore needs its name at the same index and a larger NUM_CODES; a short
	// list would leave null pointers at the end, which must not become a std::string.
	static const char* const names[NUM_CODES] = {"PUSH_ARG_ON_STACK_R",
	                                             "PUSH_ARG_ON_STACK_I",
	                                             "PUSH_ARG_ON_STACK_B",
	                                             "PUSH_ARG_ON_STACK_VEC2",
	                                             "PUSH_ARG_ON_STACK_VEC3",
	                                             "PUSH_ARG_ON_STACK_MATRIX2x2",
	                                             "PUSH_ARG_ON_STACK_MATRIX3x3",
	                                             "POP_TO_ARG_STACK_R",
	                                             "POP_TO_ARG_STACK_I",
	                                             "POP_TO_ARG_STACK_B",
	                                             "POP_TO_ARG_STACK_VEC2",
	                                             "POP_TO_ARG_STACK_VEC3",
	                                             "POP_TO_ARG_STACK_MATRIX2x2",
	                                             "POP_TO_ARG_STACK_MATRIX3x3",
	                                             "EXECUTE_PREDEFINED_OP",
	                                             "CALL",
	                                             "RETURN",
	                                             "JUMP_IF_FALSE",
	                                             "JUMP",
	                                             "PUSH_CONSTANTR",
	                                             "PUSH_CONSTANTI",
	                                             "PUSH_CONSTANTB",
	                                             "PUSH_CDATA_ON_STACK_VEC2",
	                                             "PUSH_CDATA_ON_STACK_VEC3",
	                                             "PUSH_CDATA_ON_STACK_MATRIX2x2",
	                                             "PUSH_CDATA_ON_STACK_MATRIX3x3"};
	// The constructor takes an int32_t unchecked, so the range is tested before the table is read;
	// -1 and 26 both give the fallback text.
	return (code >= 0 && code < NUM_CODES) ? names[code] : "unknown opcode";
}

} // namespace Lang
