#pragma once

#include "lang/Operand.h"

// The bytecode handlers. Each pops its operands (last first) from the value stack, writes its result where
// its first operand began and moves pc on; see VMState for the stacks.
namespace Lang
{

class VMState;

#define TAVRIN_LANG_OP(NAME) void op_##NAME(VMState* s, const Operand* operand);

TAVRIN_LANG_OP(call)
TAVRIN_LANG_OP(return )
TAVRIN_LANG_OP(jump)
TAVRIN_LANG_OP(jump_if_false)
TAVRIN_LANG_OP(push_arg_on_stack_r)
TAVRIN_LANG_OP(push_arg_on_stack_i)
TAVRIN_LANG_OP(push_arg_on_stack_b)
TAVRIN_LANG_OP(push_arg_on_stack_vec2)
TAVRIN_LANG_OP(push_arg_on_stack_vec3)
TAVRIN_LANG_OP(push_arg_on_stack_matrix_2x2)
TAVRIN_LANG_OP(push_arg_on_stack_matrix_3x3)
TAVRIN_LANG_OP(pop_to_arg_stack_r)
TAVRIN_LANG_OP(pop_to_arg_stack_i)
TAVRIN_LANG_OP(pop_to_arg_stack_b)
TAVRIN_LANG_OP(pop_to_arg_stack_vec2)
TAVRIN_LANG_OP(pop_to_arg_stack_vec3)
TAVRIN_LANG_OP(pop_to_arg_stack_matrix_2x2)
TAVRIN_LANG_OP(pop_to_arg_stack_matrix_3x3)
TAVRIN_LANG_OP(push_constantr)
TAVRIN_LANG_OP(push_constanti)
TAVRIN_LANG_OP(push_constantb)
TAVRIN_LANG_OP(push_cdata_on_stack_vec2)
TAVRIN_LANG_OP(push_cdata_on_stack_vec3)
TAVRIN_LANG_OP(push_cdata_on_stack_matrix2x2)
TAVRIN_LANG_OP(push_cdata_on_stack_matrix3x3)
TAVRIN_LANG_OP(print_real)
TAVRIN_LANG_OP(print_int)
TAVRIN_LANG_OP(print_bool)
TAVRIN_LANG_OP(print_vec2)
TAVRIN_LANG_OP(print_vec3)
TAVRIN_LANG_OP(print_matrix2x2)
TAVRIN_LANG_OP(print_matrix3x3)
TAVRIN_LANG_OP(sample2DTextureVec3)
TAVRIN_LANG_OP(getTexCoords)
TAVRIN_LANG_OP(normalWS)
TAVRIN_LANG_OP(minCosTheta)
TAVRIN_LANG_OP(maxCosTheta)
TAVRIN_LANG_OP(posOS)

#define TAVRIN_LANG_BUILTIN(ID, NAME, RET, ...) TAVRIN_LANG_OP(ID)
#include "lang/BuiltinList.h"
#undef TAVRIN_LANG_BUILTIN

#undef TAVRIN_LANG_OP

} // namespace Lang
