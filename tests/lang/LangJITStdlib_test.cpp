/*
 * Calls each function that the library text defines with literal arguments and compares the native
 * and bytecode results by their bits. A probe program first compiles the library alone to learn
 * its signatures and return types. From these the test writes one argument-free real entry per
 * result component. It then builds library and entries together, without and with optimisation,
 * and runs each entry on both back ends with fresh states.
 */
#include "LangJITTestUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace Lang;

namespace
{
using RealEntry = float (*)(VMState*);

// A literal of type t for argument position i, so that no call sees equal arguments.
std::string literal(Type t, size_t i)
{
	static const char* reals[] = {"0.7", "-0.35", "1.6"};
	static const char* ints[] = {"3", "-5", "7"};
	static const char* vec2s[] = {"vec2(0.3, -1.25)", "vec2(2.0, 0.5)", "vec2(-0.5, 4.0)"};
	static const char* vec3s[] = {"vec3(0.5, -2.0, 1.5)", "vec3(-1.0, 0.25, 3.0)", "vec3(2.0, 1.0, -0.75)"};
	switch(t)
	{
	case TYPE_REAL:
		return reals[i % 3];
	case TYPE_INT:
		return ints[i % 3];
	case TYPE_VEC2:
		return vec2s[i % 3];
	case TYPE_VEC3:
		return vec3s[i % 3];
	default:
		// ADD_FAILURE records the failure and carries on, so a string must still be returned.
		ADD_FAILURE() << "no literal for type " << typeName(t);
		return "0.0";
	}
}

// The real-valued parts of a value of type t, as expressions.
std::vector<std::string> components(Type t, const std::string& e)
{
	switch(t)
	{
	case TYPE_REAL:
		return {e};
	case TYPE_INT:
		// The entries return real, so an int is converted first.
		return {"real(" + e + ")"};
	case TYPE_VEC2:
		return {"e0(" + e + ")", "e1(" + e + ")"};
	case TYPE_VEC3:
		return {"e0(" + e + ")", "e1(" + e + ")", "e2(" + e + ")"};
	default:
		ADD_FAILURE() << "no components for type " << typeName(t);
		return {};
	}
}

std::string stdlibText()
{
	std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/Resources/TSL_stdlib.txt");
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN match an identical NaN, neither of which a
// float comparison does.
uint32_t bits(float f)
{
	uint32_t b;
	std::memcpy(&b, &f, 4);
	return b;
}
} // namespace

// Every function of the standard library, called once, gives the same bits on both back ends.
TEST(LangJITStdlib, EveryLibraryFunctionAgreesOnBothBackEnds)
{
	const std::string stdlib = stdlibText();
	ASSERT_FALSE(stdlib.empty());

	// The library's own definitions: what a builder holds after it beyond the built-ins.
	std::vector<std::pair<FunctionSignature, Type>> defs;
	{
		JITProgram probe;
		// A new builder already lists the built-ins and compile appends to that list, so the
		// library's definitions start at this index.
		const size_t builtins = probe.builder.function_list.size();
		probe.compile(stdlib);
		for(size_t i = builtins; i < probe.builder.function_list.size(); ++i)
			defs.emplace_back(probe.builder.function_list[i]->getSig(), probe.builder.function_list[i]->returnType());
	}
	// Keeps the test from passing on a library that yielded few or no definitions.
	ASSERT_GE(defs.size(), 20u);

	std::string text;
	std::vector<FunctionSignature> entries;
	std::vector<std::string> labels;
	for(const auto& [s, ret] : defs)
	{
		std::string call = s.name + "(";
		for(size_t i = 0; i < s.param_types.size(); ++i)
			call += (i ? ", " : "") + literal(s.param_types[i], i);
		call += ")";
		// A vec3 function gives three entries, each making the whole call and returning one
		// element.
		for(const std::string& c : components(ret, call))
		{
			const std::string name = "c" + std::to_string(entries.size());
			text += "def " + name + "() real : " + c + "\n";
			entries.emplace_back(name, std::vector<Type>());
			labels.push_back(c);
		}
	}

	for(bool optimise : {false, true})
	{
		JITProgram p;
		p.compile(stdlib);
		p.compile(text);
		p.build(entries, optimise);
		for(size_t i = 0; i < entries.size(); ++i)
		{
			VMState native_state, vm_state;
			const float native = p.entry<RealEntry>(entries[i])(&native_state);
			float bytecode = 0;
			p.vm.runFunction(*p.vm.getFuncForSig(entries[i]), vm_state, nullptr, 0, &bytecode);
			EXPECT_EQ(bits(native), bits(bytecode))
			    << labels[i] << " optimise=" << optimise << ": " << native << " vs " << bytecode;
		}
	}
}
