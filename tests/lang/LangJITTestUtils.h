#pragma once

#include "lang/VM.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/llvm/VMFactory.h"
#include "lang/state/VMState.h"

#include <memory>
#include <string>
#include <vector>

// The process's JIT factory for tests: made once, kept to the end of the process (as the driver does).
inline Lang::VMFactory& testFactory()
{
	if(!Lang::VMFactory::instance)
		Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
	return *Lang::VMFactory::instance;
}

// A program compiled from texts and built for both back ends.
struct JITProgram
{
	Lang::VMInstructionBuilder builder;
	Lang::VM vm;

	JITProgram() { testFactory(); }

	void compile(const std::string& text) { Lang::VM::compileSource(text, builder, vm); }
	void build(const std::vector<Lang::FunctionSignature>& entries, bool optimise = true, bool verbose = false)
	{
		vm.build(builder, entries, optimise, verbose, true);
	}
	// The native entry wrapper of sig, cast to F; fails the test when there is none.
	template <class F>
	F entry(const Lang::FunctionSignature& sig) const
	{
		const Lang::CompiledFunction* f = vm.getFuncForSig(sig);
		if(!f || !f->getJITedFunction(vm))
			throw Lang::VMExcep("no native entry for " + sig.toString());
		return reinterpret_cast<F>(f->getJITedFunction(vm));
	}
};
