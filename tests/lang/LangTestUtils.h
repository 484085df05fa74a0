#pragma once

#include "lang/VM.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/state/VMState.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

// A program compiled from text (optionally after the standard library) and built for the bytecode machine.
struct LangProgram
{
	Lang::VMInstructionBuilder builder;
	Lang::VM vm;

	void compile(const std::string& text) { Lang::VM::compileSource(text, builder, vm); }
	void compileStdlib()
	{
		Lang::VM::compileSourceFromFile(std::string(TAVRIN_SOURCE_DIR) + "/Resources/TSL_stdlib.txt", builder, vm);
	}
	void build(const std::vector<Lang::FunctionSignature>& entries) { vm.build(builder, entries, false, false, false); }
};

// Packs arguments in their stack layout.
class ArgPack
{
public:
	template <class T>
	ArgPack& add(const T& v)
	{
		const size_t n = bytes.size();
		bytes.resize(n + sizeof(T));
		std::memcpy(bytes.data() + n, &v, sizeof(T));
		return *this;
	}
	ArgPack& addBool(bool b)
	{
		bytes.push_back(b ? 1 : 0);
		return *this;
	}
	std::vector<uint8_t> bytes;
};

// Runs the compiled function of sig on the bytecode machine.
template <class R>
R runBytecode(const Lang::VM& vm, const Lang::FunctionSignature& sig, const ArgPack& args = ArgPack())
{
	Lang::VMState state;
	const Lang::CompiledFunction* f = vm.getFuncForSig(sig);
	if(!f)
		throw Lang::VMExcep("not compiled: " + sig.toString());
	R r;
	std::memset(&r, 0, sizeof(R));
	vm.runFunction(*f, state, args.bytes.data(), args.bytes.size(), &r);
	return r;
}

// Compiles text (with the standard library when asked), builds the no-argument function name() and runs it.
template <class R>
R evalProgram(const std::string& text, const std::string& name = "f", bool stdlib = false)
{
	LangProgram p;
	if(stdlib)
		p.compileStdlib();
	p.compile(text);
	const Lang::FunctionSignature sig(name, {});
	p.build({sig});
	return runBytecode<R>(p.vm, sig);
}

// The VMExcep message of compiling text, or "" when it compiles.
inline std::string compileError(const std::string& text)
{
	try
	{
		LangProgram p;
		p.compile(text);
	}
	catch(Lang::VMExcep& e)
	{
		return e.what();
	}
	return "";
}
