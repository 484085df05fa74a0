/*
 * Compiles short programs, builds them through JITProgram and calls the native entries directly,
 * checking them against known values or against the bytecode machine. The function type given to
 * entry must match the wrapper: the state comes first, scalars go by value, vectors and matrices
 * by address, and a vector or matrix result is written through a last pointer. Host errors stay in
 * the state while native code runs, and raiseHostError throws them afterwards. The factory pointer
 * and the host access pointer are process-wide, so the tests that change them put them back before
 * they end.
 */
#include "LangJITTestUtils.h"

#include "graphics/PerlinNoise.h"
#include "lang/HostContext.h"
#include "lang/VMInternalExcep.h"
#include "lang/VMStateExcep.h"
#include "lang/llvm/HostFunctions.h"
#include "lang/llvm/LazyFunctionCreator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

using namespace Lang;

namespace
{
using Vec3Entry = void (*)(VMState*, const float*, float*);
using RealEntry = float (*)(VMState*);

FunctionSignature sig(const std::string& name, const std::vector<Type>& params = {})
{
	return FunctionSignature(name, params);
}

// Runs s on the bytecode machine with a fresh state. args holds the arguments packed back to back,
// 12 bytes for a vec3, and R must have the size of the result. The signature must exist, as the
// lookup result is dereferenced unchecked.
template <class R>
R runBytecode(const JITProgram& p, const FunctionSignature& s, const void* args = nullptr, size_t args_size = 0)
{
	VMState state;
	R r{};
	p.vm.runFunction(*p.vm.getFuncForSig(s), state, args, args_size, &r);
	return r;
}

// Returns an empty string when the file cannot be read; the caller then skips its test.
std::string stdlibText()
{
	std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/Resources/TSL_stdlib.txt");
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

// Returns the message of the VMExcep that refused the program, or an empty string when it was
// built. Exceptions of other types pass through to the test.
std::string buildError(const std::string& text, const std::vector<FunctionSignature>& entries)
{
	try
	{
		JITProgram p;
		p.compile(text);
		p.build(entries);
	}
	catch(const VMExcep& e)
	{
		return e.what();
	}
	return "";
}
} // namespace

TEST(LangJIT, EntryWrapperForms)
{
	JITProgram p;
	p.compile("def v(vec3 p, real s) vec3 : add(p, vec3(s, s, s))\n"
	          "def c() vec3 : vec3(1.0, 2.0, 3.0)\n"
	          "def r(real w, vec3 p) real : w * e1(p)\n"
	          "def k() real : 2.0 * 0.5\n"
	          "def i(int a, int b) int : a * b + 1\n"
	          "def pos(real x) bool : x > 0.0\n"
	          "def choose(bool b, real x) real : if(b, x, 0.0 - x)\n"
	          "def m(mat3x3 m) real : e5(m)\n");
	p.build({sig("v", {TYPE_VEC3, TYPE_REAL}), sig("c"), sig("r", {TYPE_REAL, TYPE_VEC3}), sig("k"),
	         sig("i", {TYPE_INT, TYPE_INT}), sig("pos", {TYPE_REAL}), sig("choose", {TYPE_BOOL, TYPE_REAL}),
	         sig("m", {TYPE_MATRIX3x3})});
	VMState state;

	// Lane 3 of a vec3 is padding: the 99 must not reach a result. The -1 values show whether the
	// entry wrote its lanes.
	alignas(16) float in[4] = {1, 2, 3, 99}, out[4] = {-1, -1, -1, -1};
	p.entry<void (*)(VMState*, const float*, float, float*)>(sig("v", {TYPE_VEC3, TYPE_REAL}))(&state, in, 0.5f, out);
	EXPECT_EQ(out[0], 1.5f);
	EXPECT_EQ(out[1], 2.5f);
	EXPECT_EQ(out[2], 3.5f);

	// A constant vector: all 16 bytes written, lane 3 zero.
	p.entry<void (*)(VMState*, float*)>(sig("c"))(&state, out);
	EXPECT_EQ(out[0], 1.0f);
	EXPECT_EQ(out[2], 3.0f);
	EXPECT_EQ(out[3], 0.0f);

	// 3.0 times e1 of {1, 2, 3} is 6.
	EXPECT_EQ(p.entry<float (*)(VMState*, float, const float*)>(sig("r", {TYPE_REAL, TYPE_VEC3}))(&state, 3.0f, in),
	          6.0f);
	EXPECT_EQ(p.entry<RealEntry>(sig("k"))(&state), 1.0f);
	EXPECT_EQ(p.entry<int32_t (*)(VMState*, int32_t, int32_t)>(sig("i", {TYPE_INT, TYPE_INT}))(&state, 6, 7), 43);

	// A bool crosses the native interface as a C++ bool, both as a result here and as an argument
	// in choose.
	auto pos = p.entry<bool (*)(VMState*, float)>(sig("pos", {TYPE_REAL}));
	EXPECT_TRUE(pos(&state, 1.0f));
	EXPECT_FALSE(pos(&state, -1.0f));
	auto choose = p.entry<float (*)(VMState*, bool, float)>(sig("choose", {TYPE_BOOL, TYPE_REAL}));
	EXPECT_EQ(choose(&state, true, 2.0f), 2.0f);
	EXPECT_EQ(choose(&state, false, 2.0f), -2.0f);

	// Each element holds its own index, so the value returned names the lane that e5 read.
	alignas(16) float m[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
	EXPECT_EQ(p.entry<float (*)(VMState*, const float*)>(sig("m", {TYPE_MATRIX3x3}))(&state, m), 5.0f);
}

TEST(LangJIT, TwoShadersBuiltOneAfterAnotherBothRun)
{
	// Both programs define the same name and signature on purpose: built through one factory, each
	// must still run its own code.
	const FunctionSignature eval = sig("eval", {TYPE_VEC3});
	auto first = std::make_unique<JITProgram>();
	first->compile("def eval(vec3 p) vec3 : add(p, vec3(1.0, 1.0, 1.0))");
	first->build({eval});
	JITProgram second;
	second.compile("def eval(vec3 p) vec3 : sub(p, vec3(1.0, 1.0, 1.0))");
	second.build({eval});

	VMState state;
	alignas(16) float in[4] = {1, 2, 3, 0}, out[4];
	// The first program adds 1 and the second subtracts 1, so element 0 becomes 2 or 0 depending
	// on whose code ran.
	first->entry<Vec3Entry>(eval)(&state, in, out);
	EXPECT_EQ(out[0], 2.0f);
	second.entry<Vec3Entry>(eval)(&state, in, out);
	EXPECT_EQ(out[0], 0.0f);

	// The second program's code outlives the first program.
	first.reset();
	second.entry<Vec3Entry>(eval)(&state, in, out);
	EXPECT_EQ(out[2], 2.0f);

	// Many builds in a row, each freed again.
	for(int i = 0; i < 20; ++i)
	{
		JITProgram p;
		p.compile("def eval() real : " + std::to_string(i) + ".0");
		p.build({sig("eval")});
		// Each round returns its own number, so code left from an earlier build of the same name
		// would show.
		EXPECT_EQ(p.entry<RealEntry>(sig("eval"))(&state), (float)i);
	}
}

TEST(LangJIT, NativeCodeOutlivesItsBuilder)
{
	// A program calling a host function, so the builder's table of host declarations is filled.
	testFactory();
	const FunctionSignature eval = sig("eval", {TYPE_REAL});
	// Builder and VM are held separately here instead of in a JITProgram, so that the builder can
	// be destroyed while the VM and its native code stay.
	auto builder = std::make_unique<VMInstructionBuilder>();
	VM vm;
	VM::compileSource("def eval(real x) real : sin(x)", *builder, vm);
	vm.build(*builder, {eval}, true, false, true);
	// The declarations belong to the module just built, so the build must not leave them in the
	// table.
	EXPECT_TRUE(builder->external_functions.empty());
	builder.reset();

	VMState state;
	using RealArgEntry = float (*)(VMState*, float);
	const CompiledFunction* f = vm.getFuncForSig(eval);
	ASSERT_TRUE(f && f->getJITedFunction(vm));
	EXPECT_FLOAT_EQ(reinterpret_cast<RealArgEntry>(f->getJITedFunction(vm))(&state, 0.5f), std::sin(0.5f));
}

TEST(LangJIT, RedefinitionsRunTheirOwnDefinition)
{
	const std::string stdlib = stdlibText();
	if(stdlib.empty())
		GTEST_SKIP() << "no standard library";
	// sqr is redefined after smoothstep, which keeps the library's sqr; sin is a replaced built-in.
	for(bool optimise : {false, true})
	{
		JITProgram q;
		q.compile(stdlib);
		// a gives 2 + 100 = 102 with the new sqr, where a square would give 4. b gives 0.25 * (3 -
		// 1) = 0.5, the usual smoothstep cubic, only while smoothstep still calls the library's
		// sqr. c gives 2 * 3 = 6, far from the sine of 2.
		q.compile("def sqr(real x) real : x + 100.0\n"
		          "def sin(real x) real : x * 3.0\n"
		          "def a() real : sqr(2.0)\n"
		          "def b() real : smoothstep(0.0, 1.0, 0.5)\n"
		          "def c() real : sin(2.0)\n");
		q.build({sig("a"), sig("b"), sig("c")}, optimise);
		VMState state;
		EXPECT_EQ(q.entry<RealEntry>(sig("a"))(&state), 102.0f);
		EXPECT_EQ(q.entry<RealEntry>(sig("b"))(&state), 0.5f);
		EXPECT_EQ(q.entry<RealEntry>(sig("c"))(&state), 6.0f);
		EXPECT_EQ(runBytecode<float>(q, sig("a")), 102.0f);
		EXPECT_EQ(runBytecode<float>(q, sig("b")), 0.5f);
		EXPECT_EQ(runBytecode<float>(q, sig("c")), 6.0f);
	}

	// The entry itself redefined: the later definition runs.
	JITProgram r;
	// Both definitions have the same signature in one text, and the build accepts this.
	r.compile("def eval() real : 1.0\ndef eval() real : 2.0");
	r.build({sig("eval")});
	VMState state;
	EXPECT_EQ(r.entry<RealEntry>(sig("eval"))(&state), 2.0f);
}

// Results the language defines where the processor would trap or the IR would be poison, with constant
// operands (folded at build time) and with arguments (computed at run time).
TEST(LangJIT, GuardedIntegerAndConversionResults)
{
	struct Row
	{
		const char* expr;
		int32_t expected;
	};
	// sub(-2147483647, 1) makes INT_MIN without writing 2147483648, which no int holds. INT_MIN
	// divided by -1 would be that same number, so the result is INT_MIN again. Division truncates
	// toward zero: -7 / 2 gives -3 and leaves -7 + 6 = -1. NaN and values out of range convert to
	// INT_MIN.
	const Row rows[] = {
	    {"div(7, 0)", 0},
	    {"mod(7, 0)", 0},
	    {"div(sub(-2147483647, 1), -1)", INT_MIN},
	    {"mod(sub(-2147483647, 1), -1)", 0},
	    {"div(-7, 2)", -3},
	    {"mod(-7, 2)", -1},
	    {"truncateToInt(-1.5)", -1},
	    {"truncateToInt(3000000000.0)", INT_MIN},
	    {"truncateToInt(div(0.0, 0.0))", INT_MIN},
	    {"abs(sub(-2147483647, 1))", INT_MIN},
	};
	std::string text;
	std::vector<FunctionSignature> entries;
	// The constant rows come first, so entries[i] belongs to rows[i]; the entries with arguments
	// are appended after them.
	for(size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
	{
		text += "def c" + std::to_string(i) + "() int : " + rows[i].expr + "\n";
		entries.push_back(sig("c" + std::to_string(i)));
	}
	text += "def d(int a, int b) int : div(a, b)\ndef m(int a, int b) int : mod(a, b)\n";
	text += "def t(real x) int : truncateToInt(x)\ndef f(int n) real : fbm(0.3, 0.2, 0.1, n)\n";
	entries.insert(entries.end(), {sig("d", {TYPE_INT, TYPE_INT}), sig("m", {TYPE_INT, TYPE_INT}),
	                               sig("t", {TYPE_REAL}), sig("f", {TYPE_INT})});
	JITProgram p;
	p.compile(text);
	p.build(entries);
	VMState state;
	for(size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
		EXPECT_EQ(p.entry<int32_t (*)(VMState*)>(entries[i])(&state), rows[i].expected) << rows[i].expr;

	// The operands now arrive as arguments, so the guards must be present in the generated code
	// itself.
	auto d = p.entry<int32_t (*)(VMState*, int32_t, int32_t)>(sig("d", {TYPE_INT, TYPE_INT}));
	auto m = p.entry<int32_t (*)(VMState*, int32_t, int32_t)>(sig("m", {TYPE_INT, TYPE_INT}));
	EXPECT_EQ(d(&state, 5, 0), 0);
	EXPECT_EQ(d(&state, INT_MIN, -1), INT_MIN);
	EXPECT_EQ(m(&state, INT_MIN, -1), 0);
	EXPECT_EQ(m(&state, 5, 0), 0);
	auto t = p.entry<int32_t (*)(VMState*, float)>(sig("t", {TYPE_REAL}));
	EXPECT_EQ(t(&state, -3e9f), INT_MIN);
	// Conversion drops the fraction and does not round, so 2.9 gives 2.
	EXPECT_EQ(t(&state, 2.9f), 2);
	// A negative octave count is clamped to none rather than four billion.
	EXPECT_EQ(p.entry<float (*)(VMState*, int32_t)>(sig("f", {TYPE_INT}))(&state, -1), 0.0f);
}

TEST(LangJIT, VerboseBuildDumpsTheModule)
{
	JITProgram p;
	p.compile("def f(vec3 p, real s) vec3 : if(s > 0.0, add(p, vec3(s, s, s)), p)\n"
	          "def eval(vec3 p) vec3 : f(p, 2.0)\n");
	testing::internal::CaptureStdout();
	// Built without optimisation, which could inline f or replace its branches by a select and so
	// remove the names looked for below.
	p.build({sig("eval", {TYPE_VEC3})}, false, true);
	const std::string out = testing::internal::GetCapturedStdout();
	for(const char* text : {"Building function f(vec3, real)", "internal_f(vec3, real)", "external_eval(vec3)",
	                        "then:", "else:", "ifcont:", "%iftmp = phi <4 x float>"})
		EXPECT_NE(out.find(text), std::string::npos) << text << " not in\n" << out;

	// A host function is declared once per module, and again in the next build's module.
	auto countDeclarations = []
	{
		JITProgram q;
		// Two print calls in one program, so a declaration made per call would be counted twice.
		q.compile("def eval(real x) real : print(x) + print(x * 2.0)");
		testing::internal::CaptureStdout();
		q.build({sig("eval", {TYPE_REAL})}, false, true);
		const std::string dump = testing::internal::GetCapturedStdout();
		int n = 0;
		// The pattern includes "declare" and the opening bracket, so calls and the print functions
		// of other types are not counted. Searching on from at + 1 finds the next match instead of
		// the same one.
		for(size_t at = dump.find("declare float @print_real("); at != std::string::npos;
		    at = dump.find("declare float @print_real(", at + 1))
			++n;
		return n;
	};
	EXPECT_EQ(countDeclarations(), 1);
	EXPECT_EQ(countDeclarations(), 1);
}

TEST(LangJIT, ResolverKnowsTheHostNamesOnly)
{
	// The list holds host functions under their own names and C maths functions, which generated
	// code may also call, some in both float and double form.
	for(const char* name : {"print_real",
	                        "print_mat3x3",
	                        "mul_mat3x3_vec3",
	                        "inverse_mat2x2",
	                        "fbm",
	                        "noise",
	                        "sample2DTextureVec3",
	                        "getTexCoords",
	                        "normalWS",
	                        "minCosTheta",
	                        "maxCosTheta",
	                        "posOS",
	                        "sinf",
	                        "sin",
	                        "cosf",
	                        "powf",
	                        "pow",
	                        "tan",
	                        "fmod",
	                        "fabs",
	                        "abs",
	                        "floor",
	                        "exp"})
		EXPECT_NE(lazyFunctionCreator(name), nullptr) << name;
	// A try block instead of EXPECT_THROW, because the message is checked too.
	try
	{
		lazyFunctionCreator("system");
		FAIL();
	}
	catch(const VMInternalExcep& e)
	{
		EXPECT_EQ(e.what(), "Tried to lazy link function 'system'.");
	}
}

TEST(LangJIT, BadProgramsAreRefusedBeforeNativeCode)
{
	// Functions are looked up by name and parameter types together, so eval(real) does not answer
	// a request for eval(vec3).
	EXPECT_EQ(buildError("def eval(real x) real : x", {sig("eval", {TYPE_VEC3})}), "Couldn't find function eval(vec3)");
	EXPECT_EQ(buildError("def f(real x) real : x", {sig("f", {TYPE_REAL})}), "");

	// Without the process's factory a native build is refused, not crashed.
	JITProgram p;
	// p has to exist before the pointer is cleared, since its constructor calls testFactory, which
	// would install a new factory. EXPECT_THROW does not leave the test when it fails, so the line
	// that restores the pointer is still reached.
	VMFactory* const factory = VMFactory::instance;
	VMFactory::instance = nullptr;
	p.compile("def f() real : 1.0");
	EXPECT_THROW(p.build({sig("f")}), VMInternalExcep);
	VMFactory::instance = factory;
}

namespace
{
// One material texture and one UV set, read through fake scene objects.
class FakeHostAccess : public HostContextAccess
{
public:
	// One texture means that 0 is the only valid index.
	unsigned int getNumTextures(const Material&) const override { return 1; }
	Vec3<float> evalTexture(const Material&, unsigned int, const Vec2<float>& uv) const override
	{
		// Returns the coordinates as the colour, so the test can see which UV reached the texture.
		return Vec3<float>(uv.x, uv.y, 0.5f);
	}
	unsigned int getNumTexCoordSets(const TexCoordEvaluator&) const override { return 1; }
	Vec2<float> getTexCoords(const TexCoordEvaluator&, const HitInfo*, unsigned int) const override
	{
		// The same UV for any set; 0.25 and 0.75 differ, so swapped elements would show.
		return Vec2<float>(0.25f, 0.75f);
	}
	Vec4f getShadingNormal(const FullHitInfo&) const override { return Vec4f(0, 1, 0, 0); }
	bool getObjectSpacePos(const FullHitInfo&, Vec3<float>&) const override { return false; }
};
} // namespace

TEST(LangJIT, HostErrorsAreRecordedAndRaisedAfterTheCall)
{
	FakeHostAccess access;
	// The registered pointer refers to a local object, so it is reset at the end of the test.
	setHostContextAccess(&access);
	JITProgram p;
	p.compile("def eval(int set) vec3 : sample2DTextureVec3(0, getTexCoords(set))\n"
	          "def tex(int i) vec3 : sample2DTextureVec3(i, vec2(0.5, 0.5))\n");
	p.build({sig("eval", {TYPE_INT}), sig("tex", {TYPE_INT})});
	auto eval = p.entry<void (*)(VMState*, int32_t, float*)>(sig("eval", {TYPE_INT}));
	auto tex = p.entry<void (*)(VMState*, int32_t, float*)>(sig("tex", {TYPE_INT}));

	int material = 0, evaluator = 0; // stand-ins: only the fake access reads them
	VMState state;
	// The pointers only have to be non-null, because the fake access ignores the objects it is
	// given.
	state.material = reinterpret_cast<const Material*>(&material);
	state.tex_coord_evaluator = reinterpret_cast<const TexCoordEvaluator*>(&evaluator);
	alignas(16) float out[4];
	eval(&state, 0, out);
	EXPECT_FALSE(state.host_error);
	// The UV from getTexCoords has passed through the texture sample into the first two elements.
	EXPECT_EQ(out[0], 0.25f);
	EXPECT_EQ(out[1], 0.75f);

	// Only set 0 exists. The call still returns normally, and the error waits in the state.
	eval(&state, 5, out);
	ASSERT_TRUE(state.host_error);
	try
	{
		raiseHostError(state);
		FAIL();
	}
	catch(const VMStateExcep& e)
	{
		EXPECT_EQ(e.what(), "No UV set with index 5 defined for geometry.");
	}
	// raiseHostError clears the flag when it throws, so the state can be used again and a second
	// raise does nothing.
	EXPECT_FALSE(state.host_error);
	EXPECT_NO_THROW(raiseHostError(state));

	tex(&state, -1, out);
	ASSERT_TRUE(state.host_error);
	// The index is reported as the signed value the program passed, although the count it is
	// checked against is unsigned.
	EXPECT_EQ(state.host_error_message, "No texture with index -1");

	// Without a material the sample is black and no error is recorded.
	VMState bare;
	tex(&bare, 3, out);
	EXPECT_FALSE(bare.host_error);
	EXPECT_EQ(out[0], 0.0f);
	setHostContextAccess(nullptr);
}

TEST(LangJIT, PrintWritesTheSameLinesAsTheBytecode)
{
	JITProgram p;
	// print returns its argument, so it can stand inside an expression: h prints 3, then the
	// result of 3 > 2, and returns true. In f only the chosen branch may print.
	p.compile("def negate(real x) real : 0.0 - x\n"
	          "def f(real x) real : if(x > 0.0, print(x * 2.0), print(negate(x)))\n"
	          "def g(vec3 v) vec3 : print(v)\n"
	          "def h(int i) bool : print(print(i) > 2)\n");
	p.build({sig("f", {TYPE_REAL}), sig("g", {TYPE_VEC3}), sig("h", {TYPE_INT})});
	VMState state;
	alignas(16) float v[4] = {1, 2, 3, 0}, out[4];

	// Both captures enclose the same three calls in the same order, so the two texts can be
	// compared whole.
	testing::internal::CaptureStdout();
	p.entry<float (*)(VMState*, float)>(sig("f", {TYPE_REAL}))(&state, 1.5f);
	p.entry<Vec3Entry>(sig("g", {TYPE_VEC3}))(&state, v, out);
	const bool native_h = p.entry<bool (*)(VMState*, int32_t)>(sig("h", {TYPE_INT}))(&state, 3);
	const std::string native = testing::internal::GetCapturedStdout();

	testing::internal::CaptureStdout();
	const float x = 1.5f;
	runBytecode<float>(p, sig("f", {TYPE_REAL}), &x, 4);
	// The bytecode takes the vec3 as three packed floats, 12 bytes, without the padding lane that
	// the native entry gets.
	runBytecode<Vec3<float>>(p, sig("g", {TYPE_VEC3}), v, 12);
	const int32_t i = 3;
	// The bytecode machine's bool result is read as one byte.
	const uint8_t bytecode_h = runBytecode<uint8_t>(p, sig("h", {TYPE_INT}), &i, 4);
	const std::string bytecode = testing::internal::GetCapturedStdout();

	EXPECT_EQ(native, bytecode);
	// f(1.5) prints 1.5 * 2. Without this check two empty outputs would count as equal.
	EXPECT_NE(native.find("3.000000"), std::string::npos);
	EXPECT_TRUE(native_h);
	EXPECT_EQ(bytecode_h, 1);
	EXPECT_EQ(out[2], 3.0f);
}

// The machine code is shared read-only; every thread passes its own state.
TEST(LangJIT, EntriesRunOnSeveralThreadsAtOnce)
{
	// Done once before any thread starts, since all of them call noise.
	PerlinNoise::init();
	const FunctionSignature eval = sig("eval", {TYPE_VEC3});
	JITProgram p;
	p.compile("def eval(vec3 p) vec3 : vec3(noise(e0(p), e1(p), e2(p)), e0(p) * e1(p), if(e2(p) > 0.5, 1.0, 0.0))");
	p.build({eval});
	const Vec3Entry f = p.entry<Vec3Entry>(eval);
	// Calls f 20000 times on inputs that depend only on seed and i, and adds up the outputs. State
	// and buffers are local to the call, so threads share only the code and what it reads.
	auto run = [&](int seed, float* checksum)
	{
		VMState state;
		alignas(16) float in[4] = {0, 0, 0, 0}, out[4];
		float sum = 0;
		for(int i = 0; i < 20000; ++i)
		{
			in[0] = 0.01f * (float)(i % 97);
			in[1] = 0.02f * (float)(seed + i % 13);
			in[2] = 0.001f * (float)(i % 1000);
			f(&state, in, out);
			sum += out[0] + out[1] + out[2];
		}
		*checksum = sum;
	};
	float expected[4], got[4];
	// The expected sums come from the same function run on one thread first. The additions happen
	// in the same order both times, so exact equality can be required.
	for(int t = 0; t < 4; ++t)
		run(t, &expected[t]);
	std::vector<std::thread> threads;
	// Each thread writes its own element of got, and that is read only after the joins.
	for(int t = 0; t < 4; ++t)
		threads.emplace_back(run, t, &got[t]);
	for(std::thread& t : threads)
		t.join();
	for(int t = 0; t < 4; ++t)
		EXPECT_EQ(got[t], expected[t]);
}

// Mutated programs through the compiler and the native back end: every outcome is a built program that runs,
// or a VMExcep; a crash, a leak or another exception is a fault.
TEST(LangJIT, MutatedProgramsBuildNativelyOrAreRefused)
{
	const std::string seeds[] = {
	    "def f() real : if(1.0 < 2.0, sin(0.5) * cos(0.5), pow(2.0, 8.0))",
	    "def g(real x, vec3 v) vec3 : vec3(x, e1(v), e2(v)) + v\ndef f() vec3 : g(1.0, vec3(1.0, 2.0, 3.0))",
	    "def f() int : div(7, 0) + mod(7, -1) * truncateToInt(1.5e10)",
	    "def f() mat3x3 : mul(inverse(mat3x3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 10.0)), transpose(mat3x3(1.0, "
	    "0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)))",
	    "def f() bool : xor(true, false) || 3 >= 4 && neq(1.0, div(0.0, 0.0))",
	};
	const char alphabet[] = "()+-*/<>=!&|,: \n.0123456789eabcdfimnorstuvxyz_";
	std::mt19937 rng(777);
	int built = 0;
	for(const std::string& seed : seeds)
		for(int i = 0; i < 40; ++i)
		{
			std::string s = seed;
			// A single edit per mutant, applied to a seed that is not empty, so the modulus is
			// never by zero.
			const size_t at = rng() % s.size();
			switch(rng() % 3)
			{
			case 0:
				// The -1 leaves out the terminating zero of the array.
				s[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
				break;
			case 1:
				s.erase(at, 1 + rng() % 6);
				break;
			default:
				s.insert(at, s.substr(at, rng() % 30));
				break;
			}
			try
			{
				JITProgram p;
				// The first round of each seed compiles it unchanged, so the valid programs are
				// covered too.
				p.compile(i == 0 ? seed : s);
				const auto f = p.builder.functions.find(sig("f"));
				// A mutation can rename f or give it parameters, and then there is no f() to call.
				if(f == p.builder.functions.end() || !f->second->isFunctionDef())
					continue;
				p.build({sig("f")});
				VMState state;
				alignas(16) float out[16];
				const Type t = f->second->returnType();
				// The code is called through a type chosen by the result the mutant declares:
				// scalars are returned, anything else is written to out, whose 16 floats have room
				// for a mat3x3.
				void* code = p.vm.getFuncForSig(sig("f"))->getJITedFunction(p.vm);
				if(t == TYPE_REAL)
					reinterpret_cast<float (*)(VMState*)>(code)(&state);
				else if(t == TYPE_INT)
					reinterpret_cast<int32_t (*)(VMState*)>(code)(&state);
				else if(t == TYPE_BOOL)
					reinterpret_cast<bool (*)(VMState*)>(code)(&state);
				else
					reinterpret_cast<void (*)(VMState*, float*)>(code)(&state, out);
				++built;
			}
			catch(const VMExcep&)
			{
			}
		}
	// The five unchanged seeds can account for at most 5, so at least one mutant must have been
	// built and run as well.
	EXPECT_GT(built, 5);
}
