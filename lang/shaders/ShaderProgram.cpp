/*
 * Compiles the standard library and then the shader into one builder, builds the chosen entry, and
 * keeps either a native pointer or the function for the bytecode machine. Native callers must
 * follow each call with checkHostError, while runBytecode handles its own errors; both report
 * through fatalError.
 */
#include "lang/shaders/ShaderProgram.h"

#include "lang/CompiledFunction.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/VMStateExcep.h"
#include "lang/llvm/HostFunctions.h"
#include "lang/state/VMState.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"

bool ShaderProgram::use_jit = true;

ShaderProgram::ShaderProgram(const std::string& shader, const std::string& library_dir,
                             const std::vector<Lang::FunctionSignature>& candidates,
                             const std::vector<Lang::Type>& return_types, const std::string& done_text)
    : vm(std::make_unique<Lang::VM>())
    , entry(nullptr)
    , native_entry(nullptr)
    , entry_index(0)
{
	conPrint("Building shader...");
	{
		Lang::VMInstructionBuilder builder;
		Lang::VM::compileSourceFromFile(FileUtils::join(library_dir, "TSL_stdlib.txt"), builder, *vm);
		Lang::VM::compileSource(shader, builder, *vm);
		// The first match wins, so the order of candidates is their priority. With no match
		// entry_index stays 0, and the failure then names the first candidate.
		for(size_t i = 0; i < candidates.size(); ++i)
			if(builder.functions.count(candidates[i]) || builder.declarations.count(candidates[i]))
			{
				entry_index = i;
				break;
			}
		// The shared switch is read once, so the build and the native lookup below agree even if
		// it changes meanwhile.
		const bool jit = use_jit;
		vm->build(builder, {candidates[entry_index]}, true, false, jit, {return_types[entry_index]});
		entry = vm->getFuncForSig(candidates[entry_index]);
		if(!entry)
			throw Lang::VMExcep("Couldn't find function " + candidates[entry_index].toString());
		if(jit)
		{
			native_entry = entry->getJITedFunction(*vm);
			if(!native_entry)
				throw Lang::VMExcep("JIT code generation failed.");
			conPrint("\tUsing JIT compilation.");
		}
		else
			conPrint("\tUsing VM");
	}
	conPrint(done_text);
}

ShaderProgram::~ShaderProgram() {}

void ShaderProgram::runBytecode(Lang::VMState& state, const void* args, size_t args_size, void* result) const
{
	try
	{
		vm->runFunction(*entry, state, args, args_size, result);
	}
	catch(Lang::VMStateExcep& e)
	{
		fatalError("Shader runtime error: " + e.what());
	}
	catch(Lang::VMExcep& e)
	{
		fatalError("Shader runtime error: " + e.what());
	}
}

void ShaderProgram::checkHostError(Lang::VMState& state)
{
	if(!state.host_error)
		return;
	try
	{
		// Turns the recorded error back into an exception, now that the native frames have
		// returned.
		Lang::raiseHostError(state);
	}
	catch(Lang::VMStateExcep& e)
	{
		fatalError("Shader runtime error: " + e.what());
	}
}
