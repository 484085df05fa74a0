#pragma once

#include "lang/VMFunction.h"

#include <llvm/IR/IRBuilder.h>

namespace Lang
{

class functionDef_VMFunction;

// What emitLLVMCode needs while one function body is emitted; lives on the stack of buildLLVMFunction
// and owns nothing.
struct EmitLLVMCodeParams
{
	llvm::IRBuilder<>* builder;              // appends at the insertion point of the function being built
	llvm::Module* module;                    // the build's module
	llvm::Function* function;                // parameter 0 is the state pointer
	llvm::LLVMContext* context;              // the module's context
	ExternalFunctionMap* external_functions; // host functions declared in the module, by calling signature
	const functionDef_VMFunction* function_def;
	bool building_internal; // internal function (vectors by value) or entry wrapper (vectors by pointer)
};

} // namespace Lang
