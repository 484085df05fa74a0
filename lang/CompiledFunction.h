#pragma once

#include "lang/FunctionSignature.h"
#include "lang/Instruction.h"

#include <cstdint>
#include <vector>

namespace llvm
{
class Function;
}

namespace Lang
{

class VM;

// One compiled function definition: its bytecode and where it starts in the program, and its native
// entry wrapper. llvm_func is valid only while VM::build runs; the entry address is cached at build time.
class CompiledFunction
{
public:
	CompiledFunction(Type return_type_, const FunctionSignature& sig_, const std::vector<Instruction>& bytecode_,
	                 llvm::Function* llvm_func_, int32_t redefinition_ = 0);

	// The native address of the entry wrapper (null without native code).
	void* getJITedFunction(const VM& vm) const;

	Type return_type;
	FunctionSignature sig;
	std::vector<Instruction> bytecode;
	uint32_t first_instruction_index;
	llvm::Function* llvm_func;
	void* jit_address;
	int32_t redefinition;     // which definition of sig (0 = the first)
	int32_t value_stack_need; // deepest value-stack use of a run, in bytes
	int32_t arg_stack_need;   // deepest argument-stack use above the run's return position, in bytes
};

} // namespace Lang
