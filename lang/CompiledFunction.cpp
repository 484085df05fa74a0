/*
 * Stores one compiled definition and returns its cached native address.
 */
#include "lang/CompiledFunction.h"

namespace Lang
{

// The start index, native address and stack needs are not known yet, so they begin as zero or
// null.
CompiledFunction::CompiledFunction(Type return_type_, const FunctionSignature& sig_,
                                   const std::vector<Instruction>& bytecode_, llvm::Function* llvm_func_,
                                   int32_t redefinition_)
    : return_type(return_type_)
    , sig(sig_)
    , bytecode(bytecode_)
    , first_instruction_index(0)
    , llvm_func(llvm_func_)
    , jit_address(nullptr)
    , redefinition(redefinition_)
    , value_stack_need(0)
    , arg_stack_need(0)
{
}

void* CompiledFunction::getJITedFunction(const VM&) const
{
	// Needs no lookup, hence the unused VM parameter.
	return jit_address;
}

} // namespace Lang
