/*
 * Checks the function tree between the parser and the bytecode: how nodes print, in which order
 * the built-ins are listed, and how calls are bound to definitions. Most tests compile a short
 * program into a LangProgram and look up nodes in its builder by signature. Others go on to build
 * chosen entry functions and run them, so that the binding is also seen in the computed number.
 * Compiling must come before build, which takes its definitions from the builder.
 */
#include "LangTestUtils.h"

#include "lang/BuiltinFunctions.h"

#include <gtest/gtest.h>

using namespace Lang;

namespace
{
std::string dump(const VMFunction& node, uint32_t depth)
{
	// print writes to standard output, so the text has to be captured. The capture is closed
	// before returning because only one can be open at a time.
	testing::internal::CaptureStdout();
	node.print(depth);
	return testing::internal::GetCapturedStdout();
}
} // namespace

TEST(LangTree, DumpOfADefinition)
{
	// The first type in the class name is the return type and the others are the parameters, so
	// this node prints as mul(real, real).
	Reference<VMFunction> mul = new mul_TYPE_REAL_TYPE_REAL_TYPE_REAL_VMFunction();
	mul->children.push_back(new constantr_VMFunction(2.0f));
	mul->children.push_back(new constantr_VMFunction(0.5f));
	const functionDef_VMFunction def(TYPE_REAL, FunctionSignature("k", {}), mul);
	EXPECT_EQ(dump(def, 0), "function definition, sig=k()\nbody:\n  mul(real, real)\n    real constant: 2.000000\n"
	                        "    real constant: 0.500000\n");
	// Depth adds two spaces per level to every line: at depth 2 the header moves from column 0 to
	// 4 and the constants from 4 to 8.
	EXPECT_EQ(dump(def, 2), "    function definition, sig=k()\n    body:\n      mul(real, real)\n"
	                        "        real constant: 2.000000\n        real constant: 0.500000\n");
}

TEST(LangTree, NodeNames)
{
	EXPECT_EQ(constantb_VMFunction(true).getName(), "bool constant: 1");
	EXPECT_EQ(constantr_VMFunction(1.5f).getName(), "real constant: 1.500000");
	EXPECT_EQ(constanti_VMFunction(-3).getName(), "int constant: -3");
	// Type id 9 lies outside the known types. Printing such a node must give "unknown" and not
	// fail, which keeps dumps usable for malformed trees.
	EXPECT_EQ(print_VMFunction(9).getName(), "print, type=unknown");
	EXPECT_EQ(arg_VMFunction(9, -8, 0).getName(), "unknown arg, offset=-8");
	EXPECT_EQ(if_VMFunction(TYPE_VEC3).getName(), "if(bool, vec3, vec3)");
	EXPECT_EQ(normalWS_VMFunction().getName(), "normalWS()");
	EXPECT_EQ(thetaMin_VMFunction().getName(), "minCosTheta()");
	EXPECT_EQ(internalFunctionCall_VMFunction(TYPE_REAL, FunctionSignature("f", {TYPE_INT})).getName(),
	          "function call, target sig=f(int)");
	EXPECT_EQ(fbm_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_INT_VMFunction().getName(),
	          "fbm(real, real, real, int)");
}

TEST(LangTree, CatalogueOrderAndClones)
{
	VMInstructionBuilder b;
	// The entries below pin positions in the list, so a built-in inserted in the middle shifts the
	// ones after it. The assertion stops the test before an index could run past a shorter list.
	ASSERT_EQ(b.function_list.size(), 100u);
	EXPECT_EQ(b.function_list[0]->getName(), "if(bool, real, real)");
	EXPECT_EQ(b.function_list[13]->getName(), "print, type=mat3x3");
	EXPECT_EQ(b.function_list[14]->getName(), "sample2DTextureVec3(int, vec2)");
	EXPECT_EQ(b.function_list[19]->getName(), "posOS()");
	EXPECT_EQ(b.function_list[20]->getName(), "add(real, real)");
	EXPECT_EQ(b.function_list[48]->getName(), "truncateToInt(real)");
	EXPECT_EQ(b.function_list[48]->returnType(), TYPE_INT);
	EXPECT_EQ(b.function_list[71]->getName(), "mat3x3(real, real, real, real, real, real, real, real, real)");
	EXPECT_EQ(b.function_list[99]->getName(), "fbm(real, real, real, int)");
	// A clone has no children; two calls yield distinct nodes and the prototype stays childless.
	LangProgram p;
	p.compile("def f(real x) real : sin(x) + sin(1.0)");
	const Reference<VMFunction> body = p.builder.functions[FunctionSignature("f", {TYPE_REAL})]->getBody();
	ASSERT_EQ(body->children.size(), 2u);
	EXPECT_NE(body->children[0].getPointer(), body->children[1].getPointer());
	EXPECT_TRUE(p.builder.functions[FunctionSignature("sin", {TYPE_REAL})]->children.empty());
	EXPECT_TRUE(body->children[0]->clone()->children.empty());
}

TEST(LangTree, SubtreeIsConstant)
{
	LangProgram p;
	p.compile("def c() real : 1.0 + 2.0\ndef a(real x) real : x + 1.0\ndef k() real : c() + 1.0\n"
	          "def q() real : print(1.0)\ndef n() real : e0(normalWS())\ndef i() real : if(true, 1.0, 2.0)");
	auto body = [&](const char* name, std::vector<Type> t)
	{ return p.builder.functions[FunctionSignature(name, t)]->getBody(); };
	EXPECT_TRUE(body("c", {})->subtreeIsConstant());
	EXPECT_TRUE(body("i", {})->subtreeIsConstant());
	EXPECT_FALSE(body("a", {TYPE_REAL})->subtreeIsConstant());
	// A call to a defined function counts as not constant even when, as with c(), its own body is
	// constant. The check does not follow the call into its target.
	EXPECT_FALSE(body("k", {})->subtreeIsConstant());
	EXPECT_FALSE(body("q", {})->subtreeIsConstant());
	EXPECT_FALSE(body("n", {})->subtreeIsConstant());
	EXPECT_TRUE(p.builder.functions[FunctionSignature("a", {TYPE_REAL})]->subtreeIsConstant()); // body not a child
}

TEST(LangTree, NeededDefinitionsOnly)
{
	LangProgram p;
	p.compile("def unused() real : 3.0\ndef leaf(real x) real : x * 2.0\ndef mid(real x) real : leaf(x) + leaf(1.0)\n"
	          "def f() real : mid(1.0) + leaf(2.0)");
	p.build({FunctionSignature("f", {})});
	EXPECT_NE(p.vm.getFuncForSig(FunctionSignature("leaf", {TYPE_REAL})), nullptr);
	EXPECT_NE(p.vm.getFuncForSig(FunctionSignature("mid", {TYPE_REAL})), nullptr);
	EXPECT_EQ(p.vm.getFuncForSig(FunctionSignature("unused", {})), nullptr);
	EXPECT_EQ(p.vm.compiled_functions.size(), 3u); // leaf compiled once
	// mid(1.0) is leaf(1.0) + leaf(1.0) = 2 + 2, and leaf(2.0) is 4, which makes 8.
	EXPECT_FLOAT_EQ(runBytecode<float>(p.vm, FunctionSignature("f", {})), 8.0f);
}

TEST(LangTree, MissingEntryIsRefused)
{
	LangProgram p;
	p.compile("def evel(vec3 p) real : 1.0");
	// The source defines evel, so eval is not found. sin does exist, but as a built-in without a
	// definition in the program, and is refused as an entry with the same message.
	for(const FunctionSignature& sig : {FunctionSignature("eval", {TYPE_VEC3}), FunctionSignature("sin", {TYPE_REAL})})
	{
		try
		{
			p.build({sig});
			FAIL();
		}
		catch(VMExcep& e)
		{
			EXPECT_EQ(e.what(), "Couldn't find function " + sig.toString());
		}
	}
}

TEST(LangTree, EntryReturnTypes)
{
	LangProgram p;
	p.compile("def eval(vec3 p) real : e0(p)\ndef eval() real : 1.0");
	try
	{
		// Return types are matched to entries by position. eval() returns real as asked and
		// passes, so the error names the second entry, which returns real where vec3 is wanted.
		p.vm.build(p.builder, {FunctionSignature("eval", {}), FunctionSignature("eval", {TYPE_VEC3})}, false, false,
		           false, {TYPE_REAL, TYPE_VEC3});
		FAIL();
	}
	catch(VMExcep& e)
	{
		EXPECT_EQ(e.what(), "function eval(vec3) must return vec3.");
	}
	LangProgram q;
	q.compile("def eval(vec3 p) real : e0(p)");
	q.vm.build(q.builder, {FunctionSignature("eval", {TYPE_VEC3})}, false, false, false, {TYPE_REAL});
	EXPECT_NE(q.vm.getFuncForSig(FunctionSignature("eval", {TYPE_VEC3})), nullptr);
}

TEST(LangTree, StaticBindingOfRedefinitions)
{
	// g is bound to the first f; the entry and everything after the redefinition use the second.
	LangProgram p;
	p.compile("def f(real x) real : x + 1.0\ndef g(real x) real : f(x)\ndef f(real x) real : x + 100.0\n"
	          "def h() real : f(0.0) + g(0.0)");
	p.build({FunctionSignature("h", {}), FunctionSignature("f", {TYPE_REAL})});
	// h calls the second f and g keeps the first: 100 + 1 = 101. Binding by name at build time
	// would give 200.
	EXPECT_FLOAT_EQ(runBytecode<float>(p.vm, FunctionSignature("h", {})), 101.0f);
	EXPECT_FLOAT_EQ(runBytecode<float>(p.vm, FunctionSignature("f", {TYPE_REAL}), ArgPack().add(1.0f)), 101.0f);
	const Reference<VMFunction> last = p.builder.functions[FunctionSignature("f", {TYPE_REAL})];
	// Both definitions of f(real) can end up in one build, so the signature alone can't name them.
	// The suffix keeps the later one distinct. The cast relies on the map holding a program
	// definition for this signature, not a built-in.
	EXPECT_EQ(static_cast<functionDef_VMFunction*>(last.getPointer())->codegenName(), "f(real)#1");
}

TEST(LangTree, ShaderRedefinesAStandardLibraryFunction)
{
	LangProgram p;
	// The library has to be compiled before the shader text. Its smoothstep is then already bound
	// to its own sqr when the shader's sqr appears.
	p.compileStdlib();
	p.compile("def sqr(real x) real : 7.0\ndef f() real : sqr(3.0) + smoothstep(0.0, 1.0, 0.5)");
	p.build({FunctionSignature("f", {})});
	// smoothstep keeps the library's sqr (0.25 * 2 = 0.5); the shader's call uses its own.
	EXPECT_FLOAT_EQ(runBytecode<float>(p.vm, FunctionSignature("f", {})), 7.5f);
}
