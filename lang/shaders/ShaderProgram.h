#pragma once

#include "lang/FunctionSignature.h"
#include "lang/Type.h"
#include "lang/VM.h"

#include <memory>
#include <string>
#include <vector>

class ThreadContext;

namespace Lang
{
class VMState;
class VMInstructionBuilder;
} // namespace Lang

// One compiled shader of a material parameter: the standard library ("TSL_stdlib.txt" of the library
// folder) and the shader text built for one entry function, on the JIT (native entry) or the bytecode VM.
// Built on the scene-loading thread; afterwards read-only, each thread running it with its own VMState.
class ShaderProgram
{
public:
	// Compiles and builds; prints "Building shader...", the back end line and done_text. Compiler and build
	// errors are Lang::VMExcep with the compiler's message unchanged. The first candidate entry that the
	// program defines or declares is built; without any, "Couldn't find function <first candidate>".
	ShaderProgram(const std::string& shader, const std::string& library_dir,
	              const std::vector<Lang::FunctionSignature>& candidates, const std::vector<Lang::Type>& return_types,
	              const std::string& done_text);
	~ShaderProgram();

	// Which candidate was built.
	size_t entryIndex() const { return entry_index; }
	// The native entry (null on the bytecode VM).
	void* nativeEntry() const { return native_entry; }

	// Runs the entry on the bytecode VM: args in declaration order and stack layout, result of the entry's
	// return type. A runtime error ends the process with "Shader runtime error: " + message.
	void runBytecode(Lang::VMState& state, const void* args, size_t args_size, void* result) const;
	// After a native call: a host error recorded in the state ends the process the same way.
	static void checkHostError(Lang::VMState& state);

	// Back-end choice for programs built from now on (the JIT by default).
	static bool use_jit;

private:
	std::unique_ptr<Lang::VM> vm;
	const Lang::CompiledFunction* entry;
	void* native_entry;
	size_t entry_index;
};
