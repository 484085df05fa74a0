#pragma once

#include "lang/CompiledFunction.h"
#include "lang/DefinitionKey.h"
#include "lang/FastInstruction.h"
#include "lang/FunctionSignature.h"
#include "lang/Instruction.h"
#include "lang/NativeBuild.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Lang
{

class VMInstructionBuilder;
class VMState;

// A compiled shader program: the bytecode of every definition its entry functions need, its executable
// form and constant data, the compiled-function table and (with the JIT) the native code.
// Built once on the scene-loading thread, then read-only and shared by all render threads.
class VM
{
public:
	// The most expression nodes one evaluation of an entry may run, callees included: far beyond any real
	// shader, small enough that an evaluation ends in milliseconds.
	static constexpr uint64_t MAX_OPERATIONS_PER_EVALUATION = 1000000;

	VM();
	~VM();
	VM(const VM&) = delete;
	VM& operator=(const VM&) = delete;

	// Lexes, parses and builds text into the builder. Errors: VMExcep "Lexer: ", "Parser: " or "Builder: " + message
	// (builder messages followed by " (line L, column C)").
	static void compileSource(const std::string& text, VMInstructionBuilder& builder, VM& vm);
	// compileSource of the file's lines, each with "\n" appended; its errors end with " in file '<path>'".
	// VMExcep "Failed to open file '<path>' for reading.".
	static void compileSourceFromFile(const std::string& path, VMInstructionBuilder& builder, VM& vm);

	// Compiles what the entry functions need: each entry is the definition current for its signature; a call
	// runs the definition it was bound to. VMExcep "Couldn't find function <sig>" for an entry without a
	// definition; a program whose deepest run needs more than VMState::STACK_CAPACITY bytes on a stack, or
	// that may run more than MAX_OPERATIONS_PER_EVALUATION nodes per evaluation, is refused.
	// With entry_return_types (one per entry), an entry of another return type is refused with
	// "function <sig> must return <type>.".
	void build(VMInstructionBuilder& builder, const std::vector<FunctionSignature>& entry_sigs, bool optimise,
	           bool verbose, bool use_jit, const std::vector<Type>& entry_return_types = {});

	// Enters f under its signature (a signature already present keeps its first function), sets its first
	// instruction index and appends its bytecode.
	void addCompiledFunc(std::unique_ptr<CompiledFunction> f);
	// The compiled function of a signature, or null.
	CompiledFunction* getFuncForSig(const FunctionSignature& sig) const;
	// The executable form of an instruction; CALL and constant-data operands are patched by build.
	FastInstruction toFastInstruction(const Instruction& instruction) const;
	// Runs from state->pc until pc reaches or passes the end of the program.
	void execute(VMState* state) const;

	// Runs f on the bytecode interpreter: resets the stacks, writes args (args_size bytes, the arguments in
	// their stack layout and declaration order) and the return position, executes, and copies the result
	// (the size of f's return type) to result. Handler exceptions (VMStateExcep) pass through.
	void runFunction(const CompiledFunction& f, VMState& state, const void* args, size_t args_size, void* result) const;

	std::vector<Instruction> program;
	std::vector<FastInstruction> exec;
	std::vector<uint8_t> constant_data;
	std::map<FunctionSignature, CompiledFunction*> compiled_functions;

private:
	CompiledFunction* appendCompiled(std::unique_ptr<CompiledFunction> f);
	void load();

	std::vector<std::unique_ptr<CompiledFunction>> owned;
	std::map<DefinitionKey, CompiledFunction*> compiled_definitions;
	std::unique_ptr<NativeBuild> native;
};

} // namespace Lang
