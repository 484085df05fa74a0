/*
 * Feeds source text, and once a hand-made syntax tree, to the compiler and checks the error
 * messages, the function tables and the computed values. Text passes through the lexer, the parser
 * and the builder, and the stage that refuses it puts its name before the message and the location
 * after it. The builder handles definitions in text order, so a call sees just the built-ins and
 * what was added above it. Several tests therefore depend on the order of definitions within one
 * source string. The last tests use oversized or unusual input to check that the compiler's limits
 * refuse it with a message.
 */
#include "LangTestUtils.h"

#include "lang/Lexer.h"
#include "lang/Parser.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilderExcep.h"
#include "tests/utils/BoundedChild.h"
#include "tests/utils/TempDir.h"
#include "utils/StringUtils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Lang;

namespace
{
// A string shorter than the prefix does not match, because compare() then sees unequal lengths. An
// empty result from compileError(), which means no error, thus fails a check for a message.
bool startsWith(const std::string& s, const std::string& prefix)
{
	return s.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

TEST(LangBuilder, ErrorTable)
{
	struct Case
	{
		const char* source;
		const char* message; // after "Builder: ", before the location
	};
	// The first two cases fail because a function becomes known after its body is compiled, which
	// rules out forward calls and recursion. The cases with sin(1), if(true, 1, 2.0) and 1.0 + 2
	// show that an int is not converted to real to find a match. Operators and conditionals are
	// looked up as functions, so their errors name add and if.
	const Case cases[] = {
	    {"def g(real x) real : f(x)\ndef f(real x) real : x",
	     "no function with signature f(real) declared or defined."},
	    {"def f(real x) real : f(x)", "no function with signature f(real) declared or defined."},
	    {"def h(real x) int : x", "Function return type 'real' differs from declared type of 'int'"},
	    {"def h(float x) real : 1.0", "No such type 'float'"},
	    {"def h(real x) real : y", "No argument with name 'y'"},
	    {"def h() real : sin(1)", "no function with signature sin(int) declared or defined."},
	    {"def h() real : if(true, 1, 2.0)", "no function with signature if(bool, int, real) declared or defined."},
	    {"def h() real : 1.0 + 2", "no function with signature add(real, int) declared or defined."},
	    {"def h(real x) real : sin(y)", "No argument with name 'y'"}, // the argument's error, not the call's
	    {"def h(vec4 x) mat2 : 1.0", "No such type 'mat2'"},          // the return type first
	    {"def h() real : \"text\"", "String literals are not allowed in expressions."},
	    {"def h() real : sin(\"text\")", "String literals are not allowed in expressions."},
	    {"def f(real x) real : x\ndef f(real x) int : 1",
	     "Function with signature f(real) already defined or declared with a different return type."},
	    {"def sin(real x) int : 1",
	     "Function with signature sin(real) already defined or declared with a different return type."},
	};
	for(const Case& c : cases)
	{
		const std::string e = compileError(c.source);
		// The text is matched up to the start of the location, so positions can vary between cases
		// without being listed here. The source is printed on failure to show which case it was.
		EXPECT_TRUE(startsWith(e, std::string("Builder: ") + c.message + " (line ")) << c.source << "\n -> " << e;
	}
}

TEST(LangBuilder, ErrorsAreLocated)
{
	EXPECT_EQ(compileError("def f(real x) real : x\n\ndef h(real x) real :\n  1.0 + sqrt(foo(x))"),
	          "Builder: no function with signature foo(real) declared or defined. (line 4, column 14)");
	// A return type mismatch is located at the body expression, here the x in column 21, and not
	// at the declared type.
	EXPECT_EQ(compileError("def h(real x) int : x"),
	          "Builder: Function return type 'real' differs from declared type of 'int' (line 1, column 21)");
}

TEST(LangBuilder, PrefixesOfTheThreeStages)
{
	EXPECT_EQ(compileError("def f() real : 1.0 $"), "Lexer: Unexpected character '$' (line 1, column 20)");
	EXPECT_EQ(compileError("def f(real x, ) real : x"),
	          "Parser: Expected a parameter type but found ')' (line 1, column 15)");
	EXPECT_EQ(compileError("def f() real : sin(1.0, )"),
	          "Parser: Expected an expression but found ')' (line 1, column 25)");
	// The end of input is reported one column past the last character: the text has 22, so the
	// column is 23.
	EXPECT_EQ(compileError("def f() real : sin(1.0"),
	          "Parser: Expected ')' but found end of input (line 1, column 23)");
	EXPECT_EQ(compileError("def f() real : sin(1.0 2.0)"), "Parser: Expected ')' but found '2.0' (line 1, column 24)");
	EXPECT_EQ(compileError("f() real : 1.0"), "Parser: Expected 'def' but found 'f' (line 1, column 1)");
	EXPECT_EQ(compileError("def f(real x) real : -x"),
	          "Parser: Unary minus is only allowed before a number literal; use sub(0.0, x) (line 1, column 22)");
	// The literal is 2 to the power 31, one more than the largest 32-bit int.
	EXPECT_EQ(compileError("def f() int : 2147483648"), "Parser: Integer literal out of range (line 1, column 15)");
	EXPECT_EQ(compileError("def f() real : \"abc"), "Lexer: Unterminated string literal (line 1, column 16)");
	EXPECT_EQ(compileError("def f() real : sqrt(x"), "Parser: Expected ')' but found end of input (line 1, column 22)");
	// Without digits after it, the e is no exponent. The number ends as "5." in columns 16 and 17
	// and e starts a new token, which the parser meets where the next definition should begin.
	EXPECT_EQ(compileError("def f() real : 5.e + 1.0"), "Parser: Expected 'def' but found 'e' (line 1, column 18)");
	EXPECT_EQ(compileError("def f() real : 5.e"), "Parser: Expected 'def' but found 'e' (line 1, column 18)");
	// Accepted number forms: no digits after the point, an exponent marked e or d, and an f
	// suffix. The sum is 5 + 15 + 0.2 + 1 = 21.2.
	EXPECT_EQ(evalProgram<float>("def f() real : 5. + 1.5e1 + 2.0d-1 + 1.0f"), 21.2f);
	EXPECT_EQ(compileError("def f() real : 1.0"), "");
	EXPECT_EQ(compileError("# only a comment\n"), "");
}

// A parameter's offset is minus the sum of 4, its own size and the sizes of the parameters after
// it. With one parameter this gives -(4 + 4) = -8 for a real and -(4 + 36) = -40 for a mat3x3. A
// bool takes a single byte, so nothing is aligned to 4.
TEST(LangBuilder, ParameterOffsets)
{
	struct Case
	{
		const char* type;
		int32_t offset;
	};
	for(const Case& c : {Case{"real", -8}, Case{"int", -8}, Case{"bool", -5}, Case{"vec2", -12}, Case{"vec3", -16},
	                     Case{"mat2x2", -20}, Case{"mat3x3", -40}})
	{
		LangProgram p;
		p.compile(std::string("def f(") + c.type + " a) " + c.type + " : a");
		const Reference<VMFunction> def = p.builder.functions[FunctionSignature("f", {getTypeForTypeName(c.type)})];
		ASSERT_TRUE(def->isFunctionDef());
		// The body is just the parameter, so its node is the argument reference itself, and that
		// node's name carries the offset.
		EXPECT_EQ(def->getBody()->getName(), std::string(c.type) + " arg, offset=" + ::intToString(c.offset));
	}
	// f(real a, vec3 b): b -16, a -20; g(mat3x3 m, bool c, int i): i -8, c -9, m -45.
	LangProgram p;
	p.compile("def f(real a, vec3 b) real : a\ndef g(mat3x3 m, bool c, int i) bool : c\n"
	          "def h(mat3x3 m, bool c, int i) mat3x3 : m\ndef k(real a, vec3 b) vec3 : b");
	EXPECT_EQ(p.builder.functions[FunctionSignature("f", {TYPE_REAL, TYPE_VEC3})]->getBody()->getName(),
	          "real arg, offset=-20");
	EXPECT_EQ(p.builder.functions[FunctionSignature("k", {TYPE_REAL, TYPE_VEC3})]->getBody()->getName(),
	          "vec3 arg, offset=-16");
	EXPECT_EQ(p.builder.functions[FunctionSignature("g", {TYPE_MATRIX3x3, TYPE_BOOL, TYPE_INT})]->getBody()->getName(),
	          "bool arg, offset=-9");
	EXPECT_EQ(p.builder.functions[FunctionSignature("h", {TYPE_MATRIX3x3, TYPE_BOOL, TYPE_INT})]->getBody()->getName(),
	          "mat3x3 arg, offset=-45");
}

TEST(LangBuilder, Overloads)
{
	// A user overload beside the built-in, chosen by argument type.
	EXPECT_FLOAT_EQ(evalProgram<float>("def sin(vec2 v) vec2 : v\ndef f() real : e1(sin(vec2(1.0, 2.0))) + sin(0.0)"),
	                2.0f);
	// Calling sin on an integer needs this explicit conversion; without it the lookup for sin(int)
	// fails.
	EXPECT_FLOAT_EQ(evalProgram<float>("def f() real : sin(real(1))"), sinf(1.0f));
	// Two parameters of one name: references bind to the first.
	EXPECT_FLOAT_EQ(evalProgram<float>("def g(real x, real x) real : x\ndef f() real : g(1.0, 2.0)"), 1.0f);
	// Redefining a built-in replaces it for later calls only.
	EXPECT_FLOAT_EQ(evalProgram<float>("def a() real : sin(0.0)\ndef sin(real x) real : 5.0\n"
	                                   "def f() real : sin(0.0) + a()"),
	                5.0f);
}

TEST(LangBuilder, TablesAfterProcessing)
{
	LangProgram p;
	// A fresh builder already holds the 100 built-ins, and the counts below build on that number.
	EXPECT_EQ(p.builder.function_list.size(), 100u);
	EXPECT_EQ(p.builder.functions.size(), 100u);
	p.compile("def f(real x) real : x\ndef f(real x) real : x + 1.0");
	// A second definition with the same signature and return type is allowed. The list grows by
	// two to 102, but the map has one entry per signature and grows by one to 101.
	EXPECT_EQ(p.builder.function_list.size(), 102u); // both definitions stay in the list
	EXPECT_EQ(p.builder.functions.size(), 101u);
	EXPECT_EQ(p.builder.declarations[FunctionSignature("f", {TYPE_REAL})].return_type, TYPE_REAL);
	// A failure keeps what was added before it.
	try
	{
		// g is complete before the body of h fails on the unknown call. There is no rollback, so g
		// stays in the tables while h, which is added after its body, never gets there.
		p.compile("def g() real : 1.0\ndef h() real : nope()");
		FAIL();
	}
	catch(VMExcep&)
	{
	}
	EXPECT_EQ(p.builder.functions.count(FunctionSignature("g", {})), 1u);
	EXPECT_EQ(p.builder.functions.count(FunctionSignature("h", {})), 0u);
}

TEST(LangBuilder, DeclarationsFromTheTree)
{
	// The parser makes no declarations; the builder still handles a declaration node.
	LangProgram p;
	Reference<ASTNode> root = new ASTNode(ASTNode::ROOT);
	Reference<ASTNode> decl = new ASTNode(ASTNode::FUNCTION_DECLARATION);
	decl->name = "later";
	decl->args.push_back(Argument{"x", "real"});
	decl->return_type_name = "real";
	root->children.push_back(decl);
	// The first pass records the declaration; running the same tree again declares the signature
	// twice, which is refused. processAST() is called directly here, so the message comes without
	// the stage prefix and location seen in the tests above.
	p.builder.processAST(root, p.vm);
	try
	{
		p.builder.processAST(root, p.vm);
		FAIL();
	}
	catch(VMInstructionBuilderExcep& e)
	{
		EXPECT_EQ(e.what(), "Function with signature later(real) already defined or declared.");
	}
	// A call of the declared function compiles, but building without its definition is refused.
	p.compile("def f() real : later(1.0)");
	// The declaration gives the call a return type, which is enough to compile f. The missing body
	// matters once build() follows the calls of f.
	try
	{
		p.build({FunctionSignature("f", {})});
		FAIL();
	}
	catch(VMExcep& e)
	{
		EXPECT_EQ(e.what(), "Tried to call undefined function with signature later(real)");
	}
}

// Shallow but huge: each function adds 250 terms to the one before. Such a program went through code generation
// (seconds and gigabytes) before the work bound refused it as calls that multiply; the parser refuses it.
TEST(LangBuilder, HugeProgramIsRefusedWhileParsed)
{
	std::string program = "def f0(real x) real : x";
	// A run of 125 additions: f0 uses it once and each later function twice.
	const auto terms = []()
	{
		std::string t;
		for(int k = 0; k < 125; ++k)
			t += " + x";
		return t;
	}();
	program += terms + "\n";
	for(int i = 1; i < 2500; ++i)
		program +=
		    "def f" + std::to_string(i) + "(real x) real : f" + std::to_string(i - 1) + "(x)" + terms + terms + "\n";
	const std::string e = compileError(program);
	EXPECT_TRUE(startsWith(e, "Parser: Program too large: more than 1000000 expression nodes (line 1993, column "))
	    << e;
}

// The lexer bounds what a huge text costs before the parser sees it.
TEST(LangBuilder, TextOfTooManyTokensIsRefusedWhileSplit)
{
	// Six tokens, then the 2,999,995th parenthesis is token 3,000,001.
	const std::string program = "def f() real : " + std::string(3000000, '(');
	// The text before the parentheses fills 15 columns, so parenthesis 2,999,995 is in column
	// 3,000,010.
	EXPECT_EQ(compileError(program), "Lexer: Program too large: more than 3000000 tokens (line 1, column 3000010)");
}

// A source file that is a FIFO blocked its open for ever; it is refused at once.
TEST(LangBuilder, SourceFileThatIsNoRegularFileIsRefused)
{
	TempDir dir;
	const std::string fifo = dir.path + "/lib.txt";
	ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
	// Opening a FIFO for reading blocks until a writer appears, and none ever does here. The
	// bounded child keeps such a block from hanging the whole test run. Its return value is the
	// error message, or "read" if the file was wrongly accepted.
	const std::string message = runInBoundedChild(
	    [&]() -> std::string
	    {
		    LangProgram p;
		    try
		    {
			    VM::compileSourceFromFile(fifo, p.builder, p.vm);
		    }
		    catch(const VMExcep& e)
		    {
			    return e.what();
		    }
		    return "read";
	    },
	    60);
	EXPECT_EQ(message, "Failed to open file '" + fifo + "' for reading: it is not a regular file.");
}

TEST(LangBuilder, DeepNestingIsRefused)
{
	std::string deep = "def f() real : ";
	for(int i = 0; i < 100000; ++i)
		deep += "(";
	// The brackets are never closed, yet the error is about depth, so the check acts on the way
	// down and not at the end of the input.
	EXPECT_TRUE(startsWith(compileError(deep), "Parser: Expression nested too deeply"));
	// A chain of additions has no brackets but still nests, since each sum is an operand of the
	// next, and so it falls under the same limit.
	std::string chain = "def f() real : 1.0";
	for(int i = 0; i < 5000; ++i)
		chain += " + 1.0";
	EXPECT_TRUE(startsWith(compileError(chain), "Parser: Expression nested too deeply"));
	std::string calls = "def f() real : ";
	for(int i = 0; i < 5000; ++i)
		calls += "sin(";
	EXPECT_TRUE(startsWith(compileError(calls), "Parser: Expression nested too deeply"));
	// 200 levels are fine.
	std::string ok = "def f() real : 0.0";
	// The chain must also survive building and running: 0.0 plus 200 times 1.0 gives 200.
	for(int i = 0; i < 200; ++i)
		ok += " + 1.0";
	EXPECT_FLOAT_EQ(evalProgram<float>(ok), 200.0f);
}
