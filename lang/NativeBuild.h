#pragma once

#include <memory>
#include <vector>

namespace Lang
{

class CompiledFunction;
class VMInstructionBuilder;
class functionDef_VMFunction;

// The native half of one VM::build: the build's module and, after finish, its machine code. The VM that
// was built owns it, so the code lives as long as the VM.
class NativeBuild
{
public:
	virtual ~NativeBuild() {}

	// Builds the definition's internal function and entry wrapper into the module; sets compiled.llvm_func.
	virtual void addFunction(const functionDef_VMFunction& def, CompiledFunction& compiled) = 0;
	// Creates the engine on first use, verifies and optimises the module, compiles it and caches the entry
	// address of every compiled function. Errors are VMInternalExcep.
	virtual void finish(const std::vector<CompiledFunction*>& entries, const std::vector<CompiledFunction*>& all,
	                    bool optimise, bool verbose) = 0;
};

// A new native build over the builder's host-declaration table (defined with the LLVM back end).
std::unique_ptr<NativeBuild> createNativeBuild(VMInstructionBuilder& builder, bool verbose);

} // namespace Lang
