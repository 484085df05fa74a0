#pragma once

#include "lang/VM.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/VMStateExcep.h"
#include "lang/state/VMState.h"

#include <string>

// One fuzz step over the compiler: compiles text; when it defines f(), builds it for the bytecode machine and
// runs it. Every outcome must be success or a VMExcep / VMStateExcep; anything else is a fault.
inline void fuzzCompileAndRun(const std::string& text)
{
	Lang::VMInstructionBuilder builder;
	Lang::VM vm;
	try
	{
		Lang::VM::compileSource(text, builder, vm);
		const Lang::FunctionSignature sig("f", {});
		if(builder.functions.count(sig) == 0 || !builder.functions[sig]->isFunctionDef())
			return;
		vm.build(builder, {sig}, false, false, false);
		Lang::VMState state;
		alignas(16) unsigned char result[64];
		vm.runFunction(*vm.getFuncForSig(sig), state, nullptr, 0, result);
	}
	catch(Lang::VMExcep&)
	{
	}
	catch(Lang::VMStateExcep&)
	{
	}
}
