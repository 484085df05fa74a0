/*
 * Compiles short Lang programs, runs them on the virtual machine and compares the results with
 * expected C++ values. Small helpers wrap an expression in a function f of a fixed return type and
 * pass it to evalProgram, while tests that need captured output, a host context or the machine's
 * state go through compile, build, getFuncForSig and runFunction in that order. A fixture installs
 * a host for texture, coordinate and hit queries and removes it after each test. The last tests
 * expect build to refuse programs too costly or too deeply nested.
 */
#include "LangTestUtils.h"

#include "graphics/PerlinNoise.h"
#include "lang/HostContext.h"
#include "lang/VMStateExcep.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace Lang;

namespace
{
float evalReal(const std::string& expr, bool stdlib = false)
{
	return evalProgram<float>("def f() real : " + expr, "f", stdlib);
}
int32_t integer(const std::string& expr)
{
	return evalProgram<int32_t>("def f() int : " + expr);
}
bool boolean(const std::string& expr)
{
	// The result is read as one byte and tested against 0, so the raw byte is never viewed as a
	// C++ bool.
	return evalProgram<uint8_t>("def f() bool : " + expr) != 0;
}
Matrix2<float> mat2(const std::string& expr)
{
	return evalProgram<Matrix2<float>>("def f() mat2x2 : " + expr);
}
Matrix3<float> mat3(const std::string& expr)
{
	return evalProgram<Matrix3<float>>("def f() mat3x3 : " + expr);
}
Vec2<float> vec2(const std::string& expr)
{
	return evalProgram<Vec2<float>>("def f() vec2 : " + expr);
}
std::string printed(const std::string& program)
{
	// Capture starts before compile, so text written to stdout while compiling or building would
	// show up in the returned string too.
	testing::internal::CaptureStdout();
	LangProgram p;
	p.compile(program);
	p.build({FunctionSignature("f", {})});
	VMState state;
	// Room for the result of f, which is then dropped; the largest type used with this helper is a
	// mat2x2 of 16 bytes.
	uint8_t result[64];
	p.vm.runFunction(*p.vm.getFuncForSig(FunctionSignature("f", {})), state, nullptr, 0, result);
	return testing::internal::GetCapturedStdout();
}
const std::string nan_expr = "div(0.0, 0.0)";
} // namespace

TEST(BytecodeOps, IntegerArithmetic)
{
	struct Case
	{
		const char* expr;
		int32_t value;
	};
	// Division truncates towards zero and mod keeps the sign of the dividend: -7 = -3 * 2 + -1.
	// Sums and products wrap modulo 2^32, so 65536 * 65536 = 2^32 gives 0. Reals that do not fit
	// an int, NaN included, become the smallest int.
	const Case cases[] = {
	    {"div(7, 2)", 3},
	    {"div(-7, 2)", -3},
	    {"mod(-7, 2)", -1},
	    {"mod(7, -2)", 1},
	    {"truncateToInt(-2.9)", -2},
	    {"truncateToInt(-2.7)", -2},
	    {"truncateToInt(3000000000.0)", std::numeric_limits<int32_t>::min()},
	    {"truncateToInt(div(0.0, 0.0))", std::numeric_limits<int32_t>::min()},
	    {"abs(-2147483648)", std::numeric_limits<int32_t>::min()},
	    {"abs(-5)", 5},
	    {"2147483647 + 1", std::numeric_limits<int32_t>::min()},
	    {"-2147483648 - 1", std::numeric_limits<int32_t>::max()},
	    {"65536 * 65536", 0},
	    // Guards: division and modulo never trap.
	    {"div(5, 0)", 0},
	    {"mod(5, 0)", 0},
	    {"div(-2147483648, -1)", std::numeric_limits<int32_t>::min()},
	    {"mod(-2147483648, -1)", 0},
	    {"7 / 0", 0},
	};
	for(const Case& c : cases)
		EXPECT_EQ(integer(c.expr), c.value) << c.expr;
}

TEST(BytecodeOps, RealArithmetic)
{
	// The remainder keeps the dividend's sign: -7.5 = -3 * 2 - 1.5. A floored modulo would give
	// 0.5.
	EXPECT_EQ(evalReal("mod(-7.5, 2.0)"), -1.5f);
	EXPECT_EQ(evalReal("floor(-2.5)"), -3.0f);
	EXPECT_EQ(evalReal("ceil(-2.5)"), -2.0f);
	// 2^24 + 1 has no float of its own; it lies halfway between two and rounds to the even one,
	// 2^24.
	EXPECT_EQ(evalReal("real(16777217)"), 16777216.0f);
	EXPECT_EQ(evalReal("pow(2.0, 10.0)"), 1024.0f);
	EXPECT_TRUE(std::isinf(evalReal("div(1.0, 0.0)")));
	EXPECT_TRUE(std::isnan(evalReal("sqrt(-1.0)")));
	EXPECT_EQ(evalReal("abs(-0.0)"), 0.0f);
	// The equality above also holds for -0.0, so the sign bit needs its own check.
	EXPECT_FALSE(std::signbit(evalReal("abs(-0.0)")));
	EXPECT_FALSE(std::signbit(evalReal("abs(" + nan_expr + ")")));
	// Exact equality on purpose: the machine must return the same bits as the single-precision C
	// functions.
	EXPECT_EQ(evalReal("sin(1.0)"), sinf(1.0f));
	EXPECT_EQ(evalReal("atan(2.0)"), atanf(2.0f));
	EXPECT_EQ(evalReal("exp(1.5) + log(3.0)"), expf(1.5f) + logf(3.0f));
}

TEST(BytecodeOps, Comparisons)
{
	// Comparisons with NaN are unordered, so these five are false with NaN on either side.
	// Building lte as "not gt" would wrongly give true.
	for(const char* op : {"lt", "gt", "lte", "gte", "eq"})
	{
		EXPECT_FALSE(boolean(std::string(op) + "(1.0, " + nan_expr + ")")) << op;
		EXPECT_FALSE(boolean(std::string(op) + "(" + nan_expr + ", 1.0)")) << op;
	}
	EXPECT_TRUE(boolean("neq(1.0, " + nan_expr + ")"));
	// The two zeros differ in their bits but compare equal, which rules out a bitwise comparison.
	EXPECT_TRUE(boolean("eq(0.0, -0.0)"));
	EXPECT_TRUE(boolean("-3 < 2"));
	EXPECT_TRUE(boolean("2 >= 2 && 1.5 <= 1.5 && 3 != 4 && true == true"));
	EXPECT_FALSE(boolean("xor(true, true)"));
	EXPECT_TRUE(boolean("xor(false, true)"));
	EXPECT_FALSE(boolean("not(true)"));
	EXPECT_TRUE(boolean("or(false, true) || false"));
	EXPECT_FALSE(boolean("and(true, false)"));
	EXPECT_TRUE(boolean("neq(true, false)"));
}

TEST(BytecodeOps, VectorsAndMatrices)
{
	// Elements are stored row by row, so e1 is row 0, column 1, and multiplying by (1, 1) below
	// gives the row sums 3 and 7.
	const std::string m = "mat2x2(1.0, 2.0, 3.0, 4.0)";
	EXPECT_EQ(evalReal("e1(" + m + ")"), 2.0f);
	EXPECT_EQ(evalReal("e2(" + m + ")"), 3.0f);
	const Vec2<float> v = vec2("mul(" + m + ", vec2(1.0, 1.0))");
	EXPECT_EQ(v.x, 3.0f);
	EXPECT_EQ(v.y, 7.0f);
	const Matrix2<float> t = mat2("transpose(" + m + ")");
	EXPECT_EQ((std::vector<float>(t.e, t.e + 4)), (std::vector<float>{1, 3, 2, 4}));
	// The determinant is 1 * 4 - 2 * 3 = -2, so the inverse is (4, -2, -3, 1) / -2; these values
	// are exact in float and can be compared with ==.
	const Matrix2<float> inv = mat2("inverse(" + m + ")");
	EXPECT_EQ((std::vector<float>(inv.e, inv.e + 4)), (std::vector<float>{-2, 1, 1.5f, -0.5f}));
	const Matrix2<float> z = mat2("inverse(mat2x2(0.0, 0.0, 0.0, 0.0))");
	for(float e : z.e)
		EXPECT_FALSE(std::isfinite(e));
	const Matrix3<float> d = mat3("inverse(mat3x3(2.0, 0.0, 0.0, 0.0, 4.0, 0.0, 0.0, 0.0, 8.0))");
	EXPECT_EQ((std::vector<float>(d.e, d.e + 9)), (std::vector<float>{0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f}));
	// Row 1 is twice row 0, so the determinant is 0. Plain division would not do here: the first
	// cofactor is 4 * 1 - 6 * 0 = 4, and 4 / 0 is infinite, whereas NaN is required in all nine
	// elements.
	const Matrix3<float> s = mat3("inverse(mat3x3(1.0, 2.0, 3.0, 2.0, 4.0, 6.0, 0.0, 0.0, 1.0))");
	for(float e : s.e)
		EXPECT_TRUE(std::isnan(e));
	// A general inverse times the matrix is the identity.
	const Matrix3<float> g = mat3("mul(inverse(mat3x3(2.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.0, 1.0, 4.0)),"
	                              " mat3x3(2.0, 1.0, 0.0, 1.0, 3.0, 1.0, 0.0, 1.0, 4.0))");
	for(int i = 0; i < 9; ++i)
		EXPECT_NEAR(g.e[i], (i % 4 == 0) ? 1.0f : 0.0f, 1e-6f) << i;
	// A x B, not B x A.
	const Matrix3<float> ab = mat3("mul(mat3x3(0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0),"
	                               " mat3x3(0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0))");
	// The ones sit at (0, 1) in A and (1, 2) in B, so A x B has a single one at (0, 2), index 2; B
	// x A would be all zeros.
	for(int i = 0; i < 9; ++i)
		EXPECT_EQ(ab.e[i], i == 2 ? 1.0f : 0.0f) << i;
	EXPECT_EQ(evalReal("e5(transpose(mat3x3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0)))"), 8.0f);
	EXPECT_EQ(evalReal("e2(mul(mat3x3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0), vec3(1.0, 0.0, 1.0)))"), 16.0f);
	EXPECT_EQ(evalReal("e1(vec3(1.0, 2.0, 3.0) - vec3(0.5, 0.5, 0.5)) + e0(vec2(1.0, 2.0) + vec2(3.0, 4.0))"), 5.5f);
}

TEST(BytecodeOps, ConditionalEvaluatesOneBranch)
{
	// The print call doubles as a probe: it writes its argument when evaluated, so empty output
	// shows the other branch never ran.
	EXPECT_EQ(printed("def f() real : if(true, 1.0, print(2.0))"), "");
	EXPECT_EQ(printed("def f() real : if(false, print(1.0), print(2.0))"), "2.000000\n");
	// Operands of built-ins are all evaluated, first to last; defined calls take their arguments last to first.
	EXPECT_EQ(printed("def f() bool : and(print(false), print(true))"), "0\n1\n");
	EXPECT_EQ(printed("def g(real a, real b) real : a\ndef f() real : g(print(1.0), print(2.0))"),
	          "2.000000\n1.000000\n");
}

TEST(BytecodeOps, PrintFormats)
{
	EXPECT_EQ(printed("def f() int : print(3)"), "3\n");
	EXPECT_EQ(printed("def f() bool : print(true)"), "1\n");
	EXPECT_EQ(printed("def f() real : print(2.5)"), "2.500000\n");
	// vec2 and mat2x2 print four decimals, while real and vec3 print six.
	EXPECT_EQ(printed("def f() vec2 : print(vec2(1.0, 2.0))"), "(1.0000,2.0000)\n");
	EXPECT_EQ(printed("def f() vec3 : print(vec3(1.0, 2.0, 3.0))"), "(1.000000,2.000000,3.000000)\n");
	EXPECT_EQ(printed("def f() mat2x2 : print(mat2x2(1.0, 2.0, 3.0, 4.0))"), "|1.0000,2.0000|\n|3.0000,4.0000|\n");
	// print is an expression that yields its argument, so 3 + 1 is left to return.
	EXPECT_EQ(evalProgram<int32_t>("def f() int : print(3) + 1"), 4);
}

TEST(BytecodeOps, Noise)
{
	// Done before either side is evaluated, so that the program and the direct calls work from the
	// same noise state.
	PerlinNoise::init();
	EXPECT_EQ(evalReal("noise(0.3, 0.7, 1.1)"), PerlinNoise::noise<float>(0.3f, 0.7f, 1.1f));
	EXPECT_EQ(evalReal("fbm(0.3, 0.7, 1.1, 5)"), PerlinNoise::FBM<float>(0.3f, 0.7f, 1.1f, 5));
	// Octave counts are clamped to [0, 32]: a negative count does not hang.
	EXPECT_EQ(evalReal("fbm(0.3, 0.7, 1.1, -1)"), 0.0f);
	EXPECT_EQ(evalReal("fbm(0.3, 0.7, 1.1, 1000000)"), PerlinNoise::FBM<float>(0.3f, 0.7f, 1.1f, 32));
}

TEST(BytecodeOps, HostDataWithoutContext)
{
	// Volume and displacement evaluations clear the host context: defined values, no failure.
	const Vec3<float> n = evalProgram<Vec3<float>>("def f() vec3 : normalWS()");
	EXPECT_EQ(n.z, 1.0f);
	EXPECT_EQ(evalReal("minCosTheta() + maxCosTheta()"), 0.0f);
	EXPECT_EQ(evalReal("e0(posOS()) + e2(posOS())"), 0.0f);
	// With no context a negative set index yields zeros; with a host the same call is an error, as
	// IndexErrors shows.
	EXPECT_EQ(evalReal("e0(getTexCoords(-1))"), 0.0f);
	EXPECT_EQ(evalReal("e1(sample2DTextureVec3(3, vec2(0.5, 0.5)))"), 0.0f);
}

namespace
{
// A scene stand-in: two UV sets, one texture, a fixed normal and object-space position.
class FakeHost : public HostContextAccess
{
public:
	unsigned int getNumTextures(const Material&) const override { return 1; }
	Vec3<float> evalTexture(const Material&, unsigned int, const Vec2<float>& uv) const override
	{
		// Returns the coordinates as the colour, so a test can tell from the result which uv
		// reached the texture.
		return Vec3<float>(uv.x, uv.y, 0.25f);
	}
	unsigned int getNumTexCoordSets(const TexCoordEvaluator&) const override { return 2; }
	Vec2<float> getTexCoords(const TexCoordEvaluator&, const HitInfo*, unsigned int set) const override
	{
		// The set index shifts u, so set 1 gives 1.5 and a mix-up of sets is visible.
		return Vec2<float>(0.5f + set, 0.75f);
	}
	Vec4f getShadingNormal(const FullHitInfo&) const override { return Vec4f(0, 0, 1, 0); }
	bool getObjectSpacePos(const FullHitInfo&, Vec3<float>& p) const override
	{
		p = Vec3<float>(1, 2, 3);
		return true;
	}
};

struct BytecodeOpsHost : testing::Test
{
	void SetUp() override { setHostContextAccess(&host); }
	// The host is a member of the fixture, so the global pointer must be cleared before the
	// fixture is destroyed.
	void TearDown() override { setHostContextAccess(nullptr); }

	// Runs f() with a full host context; returns the VMStateExcep message or "".
	template <class R>
	std::string run(const std::string& program, R& result)
	{
		LangProgram p;
		p.compile(program);
		p.build({FunctionSignature("f", {})});
		VMState state;
		// One int lends its address to all three pointers: FakeHost ignores the objects passed to
		// it, so they must be non-null but are not read there.
		int dummy = 0;
		state.material = reinterpret_cast<const Material*>(&dummy);
		state.tex_coord_evaluator = reinterpret_cast<const TexCoordEvaluator*>(&dummy);
		state.full_hit_info = reinterpret_cast<const FullHitInfo*>(&dummy);
		state.direction_a = &dir_a;
		state.direction_b = &dir_b;
		try
		{
			// The result is written straight into the caller's variable, so R must match the
			// return type that the program declares for f.
			p.vm.runFunction(*p.vm.getFuncForSig(FunctionSignature("f", {})), state, nullptr, 0, &result);
		}
		catch(VMStateExcep& e)
		{
			return e.what();
		}
		return "";
	}

	FakeHost host;
	Vec4f dir_a = Vec4f(0, 0.6f, -0.8f, 0);
	Vec4f dir_b = Vec4f(0, 0.8f, 0.6f, 0);
};
} // namespace

TEST_F(BytecodeOpsHost, HostDataFromTheContext)
{
	float r = 0;
	// Set 1 gives u = 0.5 + 1 = 1.5 and the texture's second channel is v = 0.2, together 1.7.
	EXPECT_EQ(run("def f() real : e0(getTexCoords(1)) + e1(sample2DTextureVec3(0, vec2(0.1, 0.2)))", r), "");
	EXPECT_FLOAT_EQ(r, 1.7f);
	// Against the normal (0, 0, 1) the directions have cosines -0.8 and 0.6. The expected minimum
	// 0.6 and maximum 0.8 show that absolute values are taken; a signed minimum would be -0.8.
	EXPECT_EQ(run("def f() real : minCosTheta()", r), "");
	EXPECT_FLOAT_EQ(r, 0.6f);
	EXPECT_EQ(run("def f() real : maxCosTheta()", r), "");
	EXPECT_FLOAT_EQ(r, 0.8f);
	EXPECT_EQ(run("def f() real : e2(posOS()) + e2(normalWS())", r), "");
	EXPECT_FLOAT_EQ(r, 4.0f);
}

TEST_F(BytecodeOpsHost, IndexErrors)
{
	float r = 0;
	EXPECT_EQ(run("def f() real : e0(getTexCoords(2))", r), "No UV set with index 2 defined for geometry.");
	// An index below 0 is reported as written.
	EXPECT_EQ(run("def f() real : e0(getTexCoords(-1))", r), "No UV set with index -1 defined for geometry.");
	EXPECT_EQ(run("def f() real : e0(sample2DTextureVec3(-1, vec2(0.0, 0.0)))", r), "No texture with index -1");
	// With one texture, index 1 equals the count and is the first one out of range.
	EXPECT_EQ(run("def f() real : e0(sample2DTextureVec3(1, vec2(0.0, 0.0)))", r), "No texture with index 1");
}

TEST(BytecodeOps, StacksAfterACall)
{
	LangProgram p;
	// Arguments of different sizes, 4 and 12 bytes, and work left after the call: (1 + 2) * 2 = 6.
	// Wrong clean-up of either one would show in the lengths checked below.
	p.compile("def g(real a, vec3 b) real : a + e2(b)\ndef f() real : g(1.0, vec3(0.0, 0.0, 2.0)) * 2.0");
	p.build({FunctionSignature("f", {})});
	VMState state;
	float r;
	p.vm.runFunction(*p.vm.getFuncForSig(FunctionSignature("f", {})), state, nullptr, 0, &r);
	EXPECT_EQ(r, 6.0f);
	EXPECT_EQ(state.value_stack_len, 0);
	EXPECT_EQ(state.arg_stack_len, 0);
	EXPECT_GE(state.pc, p.vm.exec.size());
}

// Each level calls the one below twice: levels deep, an evaluation runs 2^levels calls of d0.
std::string doublingCalls(int levels)
{
	std::string s = "def d0(real x) real : x + 1.0\n";
	// The text grows by one line a level while the cost doubles. Since d0(1) = 2, level n returns
	// 2 * 2^n, which is 2048 for n = 10.
	for(int i = 1; i <= levels; ++i)
		s += "def d" + std::to_string(i) + "(real x) real : d" + std::to_string(i - 1) + "(x) + d" +
		     std::to_string(i - 1) + "(x)\n";
	return s + "def f() real : d" + std::to_string(levels) + "(1.0)";
}

TEST(BytecodeOps, ProgramsOfUnboundedCostAreRefused)
{
	LangProgram ok;
	ok.compile(doublingCalls(10));
	ok.build({FunctionSignature("f", {})});
	EXPECT_EQ(runBytecode<float>(ok.vm, FunctionSignature("f", {})), 2048.0f);

	// 40 levels would run for hours; only the chosen branch of an if counts, so the same calls under an if
	// with a cheap other branch are refused too.
	struct Case
	{
		std::string text;
		FunctionSignature entry;
	};
	// 2^40 is about 10^12 calls, far above the limit of 1000000 operations. In the second program
	// the dearer branch decides the cost, whatever x would be at run time.
	const Case cases[] = {
	    {doublingCalls(40), FunctionSignature("f", {})},
	    {doublingCalls(40) + "\ndef g(real x) real : if(x < 0.0, x, d40(x))", FunctionSignature("g", {TYPE_REAL})},
	};
	for(const Case& c : cases)
	{
		LangProgram p;
		p.compile(c.text);
		try
		{
			p.build({c.entry});
			FAIL() << c.entry.toString();
		}
		catch(VMExcep& e)
		{
			// rfind with position 0 returns 0 only when the message starts with this text; what
			// follows it is left open.
			EXPECT_EQ(std::string(e.what()).rfind(
			              "Function " + c.entry.toString() + " may run more than 1000000 operations per evaluation", 0),
			          0u)
			    << e.what();
		}
	}
}

TEST(BytecodeOps, OverDeepProgramsAreRefused)
{
	// 100 nested vec3 additions need 1200 bytes of value stack at their deepest.
	std::string deep = "vec3(1.0, 1.0, 1.0)";
	// The nesting is on the right, so each left operand of 12 bytes stays on the stack while the
	// rest is evaluated. Nested on the left, the sums would be folded as they went.
	for(int i = 0; i < 100; ++i)
		deep = "vec3(1.0, 1.0, 1.0) + (" + deep + ")";
	LangProgram p;
	p.compile("def f() vec3 : " + deep);
	try
	{
		p.build({FunctionSignature("f", {})});
		FAIL();
	}
	catch(VMExcep& e)
	{
		EXPECT_EQ(std::string(e.what()).rfind("Function f() is nested too deeply: it needs ", 0), 0u) << e.what();
	}
	// A chain of calls whose frames add up is refused too.
	std::string chain = "def c0(mat3x3 m) real : e0(m)\n";
	// Each level passes on a mat3x3 of nine floats, 36 bytes, so depth alone fills the stack
	// although no single function is large.
	for(int i = 1; i < 40; ++i)
		chain += "def c" + std::to_string(i) + "(mat3x3 m) real : c" + std::to_string(i - 1) + "(m)\n";
	chain += "def f() real : c39(mat3x3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0))";
	LangProgram q;
	q.compile(chain);
	EXPECT_THROW(q.build({FunctionSignature("f", {})}), VMExcep);
	// 20 levels fit: 20 * 40 bytes of frames.
	LangProgram ok;
	ok.compile(chain);
	// The same program still holds f and its 40-level chain, but only g is given to build as an
	// entry, so the depth counted is that of c19 down to c0.
	ok.compile("def g() real : c19(mat3x3(5.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0))");
	ok.build({FunctionSignature("g", {})});
	EXPECT_EQ(runBytecode<float>(ok.vm, FunctionSignature("g", {})), 5.0f);
}
