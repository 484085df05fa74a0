// Both back ends run the same programs on the same inputs and must agree bit for bit (pow within 1 ulp).
#include "LangJITTestUtils.h"

#include "graphics/PerlinNoise.h"
#include "lang/BuiltinFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <sstream>

using namespace Lang;

namespace
{
// Every test entry has this form: two mat3x3 of inputs, a mat3x3 of results.
using Entry = void (*)(VMState*, const float*, const float*, float*);
// The parameters as the language sees them. The state and the result pointer in Entry belong to
// the native wrapper and are not part of the signature.
const std::vector<Type> ENTRY_PARAMS = {TYPE_MATRIX3x3, TYPE_MATRIX3x3};

// Packs a value of each type into the entry's mat3x3 result; ints as quotient and remainder by 65536,
// which floats hold exactly.
const char* PACKERS = "def packr(real r) mat3x3 : mat3x3(r, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)\n"
                      "def packi(int i) mat3x3 : mat3x3(real(div(i, 65536)), real(mod(i, 65536)), 0.0, 0.0, 0.0, "
                      "0.0, 0.0, 0.0, 0.0)\n"
                      "def packb(bool b) mat3x3 : mat3x3(if(b, 1.0, 0.0), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)\n"
                      "def packv2(vec2 v) mat3x3 : mat3x3(e0(v), e1(v), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)\n"
                      "def packv3(vec3 v) mat3x3 : mat3x3(e0(v), e1(v), e2(v), 0.0, 0.0, 0.0, 0.0, 0.0, 0.0)\n"
                      "def packm2(mat2x2 m) mat3x3 : mat3x3(e0(m), e1(m), e2(m), e3(m), 0.0, 0.0, 0.0, 0.0, 0.0)\n"
                      "def packm3(mat3x3 m) mat3x3 : m\n";

// Gives the name of the PACKERS function for t. The table is indexed by the type's value, so its
// order must follow that of the type constants.
std::string packer(Type t)
{
	static const char* names[] = {"packr", "packi", "packb", "packv2", "packv3", "packm2", "packm3"};
	return names[t];
}

// Input expressions read the 18 input lanes in turn.
class InputLanes
{
public:
	// Lanes 0 to 8 are the elements of a, 9 to 17 those of b: the tenth call has k = 9 and gives
	// "e0(b)". The nineteenth starts again at "e0(a)".
	std::string real()
	{
		const int k = next++ % 18;
		return "e" + std::to_string(k % 9) + (k < 9 ? "(a)" : "(b)");
	}
	// Builds an expression of type t from fresh lanes, one for a scalar and one per element for
	// vectors and matrices. A mat3x3 takes nine lanes, half of the inputs.
	std::string value(Type t)
	{
		switch(t)
		{
		case TYPE_REAL:
			return real();
		case TYPE_INT:
			// The lane may hold NaN, an infinity or a value beyond the int range, so the guarded
			// conversion is tested along with the function that takes the int.
			return "truncateToInt(" + real() + ")";
		case TYPE_BOOL:
			// NaN and both zeros give false here.
			return "gt(" + real() + ", 0.0)";
		case TYPE_VEC2:
			return "vec2(" + reals(2) + ")";
		case TYPE_VEC3:
			return "vec3(" + reals(3) + ")";
		case TYPE_MATRIX2x2:
			return "mat2x2(" + reals(4) + ")";
		default:
			return "mat3x3(" + reals(9) + ")";
		}
	}

private:
	std::string reals(int n)
	{
		std::string s;
		for(int i = 0; i < n; ++i)
			s += (i ? ", " : "") + real();
		return s;
	}
	int next = 0;
};

// Joins the arguments with commas; an empty list gives "name()".
std::string call(const std::string& name, const std::vector<std::string>& args)
{
	std::string s = name + "(";
	for(size_t i = 0; i < args.size(); ++i)
		s += (i ? ", " : "") + args[i];
	return s + ")";
}

// One entry function to compare. The name together with ENTRY_PARAMS makes the signature to look
// up, while the label only serves failure messages.
struct Case
{
	std::string label;
	std::string name; // entry function name
	Type result;
	// Lets sameFloat accept neighbouring floats; set for pow and for the transcendental
	// combinations.
	bool within_one_ulp;
};

// Inputs: special values (zeros, signs, NaN, infinities, int edges, values outside the int range) and
// random ones.
std::vector<float> makeInputs(std::mt19937& rng, int sets)
{
	// -65537 is here for the int packing: it splits into quotient -1 and remainder -1, so both
	// result lanes carry a value.
	const float specials[] = {0.0f,   -0.0f,    1.0f,           -1.0f,   2.0f,  -7.0f,      7.5f,     -1.5f,
	                          0.5f,   3.0f,     -2147483648.0f, 3e9f,    -3e9f, NAN,        INFINITY, -INFINITY,
	                          1e-30f, 65536.0f, -65537.0f,      100.25f, 32.0f, -100000.0f, 1e20f,    0.1f};
	std::uniform_real_distribution<float> uniform(-10.0f, 10.0f);
	std::uniform_int_distribution<int> pick(0, (int)(sizeof(specials) / sizeof(specials[0])) - 1);
	std::vector<float> v;
	// The result is flat, 18 floats per set, the first nine for a and the rest for b. Even sets
	// hold special values only and odd sets random ones, so 24 sets give 12 of each.
	for(int s = 0; s < sets; ++s)
		for(int lane = 0; lane < 18; ++lane)
			v.push_back(s % 2 == 0 ? specials[pick(rng)] : uniform(rng));
	return v;
}

// NaNs match whatever their payload bits. Otherwise the bits must be equal, so 0.0 and -0.0 differ
// even when one ulp is allowed.
bool sameFloat(float x, float y, bool within_one_ulp)
{
	if(std::isnan(x) && std::isnan(y))
		return true;
	uint32_t a, b;
	std::memcpy(&a, &x, 4);
	std::memcpy(&b, &y, 4);
	if(a == b)
		return true;
	// Bit patterns count as distances only between numbers of the same sign, where neighbouring
	// floats differ by 1: 1.0 is 0x3f800000 and the next float 0x3f800001.
	if(!within_one_ulp || std::isnan(x) || std::isnan(y) || std::signbit(x) != std::signbit(y))
		return false;
	// The smaller is taken from the larger because an unsigned difference would wrap round the
	// other way.
	return (a > b ? a - b : b - a) <= 1;
}

// Builds text with all cases as entries and compares the two back ends on every input set.
void runDifferentialOrThrow(const std::string& text, const std::vector<Case>& cases, bool optimise, int sets)
{
	PerlinNoise::init();
	JITProgram p;
	// The packers go in first, since every entry in text calls one of them.
	p.compile(PACKERS);
	p.compile(text);
	// Kept parallel to cases: sigs[i] belongs to cases[i].
	std::vector<FunctionSignature> sigs;
	for(const Case& c : cases)
		sigs.push_back(FunctionSignature(c.name, ENTRY_PARAMS));
	p.build(sigs, optimise);

	// A fixed seed gives each case, and both optimise settings, the same inputs.
	std::mt19937 rng(1234);
	const std::vector<float> inputs = makeInputs(rng, sets);
	VMState state;
	for(size_t i = 0; i < cases.size(); ++i)
	{
		const Case& c = cases[i];
		const CompiledFunction* f = p.vm.getFuncForSig(sigs[i]);
		// The ASSERT macros return from the enclosing function, which is why this one returns
		// void.
		ASSERT_NE(f, nullptr) << c.label;
		const Entry native = p.entry<Entry>(sigs[i]);
		for(int s = 0; s < sets; ++s)
		{
			// Native code gets each matrix by address in a 16-byte aligned block of 16 floats, of
			// which the first nine carry values. The bytecode machine gets the same 18 floats
			// packed back to back in args.
			alignas(16) float a[16] = {}, b[16] = {}, out[16] = {};
			std::memcpy(a, &inputs[s * 18], 9 * 4);
			std::memcpy(b, &inputs[s * 18 + 9], 9 * 4);
			float args[18];
			std::memcpy(args, &inputs[s * 18], sizeof(args));
			float expected[9];
			p.vm.runFunction(*f, state, args, sizeof(args), expected);
			native(&state, a, b, out);
			// The state is shared by all the calls, so this is checked after each one, while the
			// label still names the case responsible.
			ASSERT_FALSE(state.host_error) << c.label;
			for(int lane = 0; lane < 9; ++lane)
			{
				std::ostringstream in;
				for(int k = 0; k < 18; ++k)
					in << inputs[s * 18 + k] << " ";
				ASSERT_TRUE(sameFloat(expected[lane], out[lane], c.within_one_ulp))
				    << c.label << " lane " << lane << ": bytecode " << expected[lane] << ", native " << out[lane]
				    << "; inputs " << in.str();
			}
		}
	}
}
// Turns a compile or build error into a test failure that shows its message.
void runDifferential(const std::string& text, const std::vector<Case>& cases, bool optimise, int sets)
{
	try
	{
		runDifferentialOrThrow(text, cases, optimise, sets);
	}
	catch(const VMExcep& e)
	{
		FAIL() << e.what();
	}
}
} // namespace

// Every built-in: the 80 generated ones, if of each type and the host-data ones (no host context).
TEST(LangJIT, EveryBuiltinAgreesOnBothBackEnds)
{
	std::vector<Case> cases;
	std::string text;
	// Appends one entry to text and its Case to cases. The name comes from the number of cases so
	// far, taken before the push, so it is unique: f0, f1 and so on.
	auto add = [&](const std::string& label, const std::string& expr, Type result, bool one_ulp)
	{
		const std::string name = "f" + std::to_string(cases.size());
		text += "def " + name + "(mat3x3 a, mat3x3 b) mat3x3 : " + packer(result) + "(" + expr + ")\n";
		cases.push_back(Case{label, name, result, one_ulp});
	};
	for(int i = 0; i < NUM_GENERATED_BUILTINS; ++i)
	{
		const BuiltinInfo& info = builtinInfo((BuiltinId)i);
		// Fresh lanes for each built-in, so its first argument starts at e0(a).
		InputLanes lanes;
		std::vector<std::string> args;
		for(Type t : info.param_types)
			args.push_back(lanes.value(t));
		const std::string name = info.name;
		add(FunctionSignature(info.name, info.param_types).toString(), call(name, args), info.return_type,
		    name == "pow");
	}
	for(Type t = 0; t < NUM_TYPES; ++t)
	{
		InputLanes lanes;
		// The condition takes lane 0. For mat3x3 the first branch then takes lanes 1 to 9 and the
		// second 10 to 17 and lane 0 again, so the two branches differ and a wrong choice shows.
		const std::string cond = lanes.value(TYPE_BOOL);
		add("if " + typeName(t), call("if", {cond, lanes.value(t), lanes.value(t)}), t, false);
	}
	// The index comes from an input lane, so negative and huge values are tried too. The state has
	// no host data set, and runDifferential requires that no host error is recorded.
	add("sample2DTextureVec3", "sample2DTextureVec3(truncateToInt(e0(a)), vec2(e1(a), e2(a)))", TYPE_VEC3, false);
	add("getTexCoords", "getTexCoords(truncateToInt(e0(a)))", TYPE_VEC2, false);
	add("normalWS", "normalWS()", TYPE_VEC3, false);
	add("minCosTheta", "minCosTheta()", TYPE_REAL, false);
	add("maxCosTheta", "maxCosTheta()", TYPE_REAL, false);
	add("posOS", "posOS()", TYPE_VEC3, false);
	runDifferential(text, cases, true, 96);
}

namespace
{
// Random well-typed expressions over the built-ins; without transcendental functions (whose constant folding
// may round differently) both back ends compute them with the same operations.
class ExpressionGenerator
{
public:
	// Sorts the allowed built-ins by the type they return, so that expression can pick one that
	// fits the type it needs.
	ExpressionGenerator(uint32_t seed, bool transcendental)
	    : rng(seed)
	{
		std::set<std::string> excluded;
		if(!transcendental)
			excluded = {"sin", "cos", "tan", "asin", "acos", "atan", "exp", "log", "pow"};
		for(int i = 0; i < NUM_GENERATED_BUILTINS; ++i)
		{
			const BuiltinInfo& info = builtinInfo((BuiltinId)i);
			if(!excluded.count(info.name))
				by_result[info.return_type].push_back(&info);
		}
	}

	// Picks a leaf, an if or a built-in call and builds the arguments recursively with one level
	// less. Depth 0 forces a leaf, which bounds the recursion; above that, 15 percent of the picks
	// stop early to vary the shapes.
	std::string expression(Type t, int depth)
	{
		std::uniform_int_distribution<int> percent(0, 99);
		if(depth <= 0 || percent(rng) < 15)
			return leaf(t);
		// The operands stand in a braced list, which is evaluated from left to right. As plain
		// function arguments their order would be unspecified, and with it the order of the random
		// draws.
		if(percent(rng) < 10)
			return call("if", {expression(TYPE_BOOL, depth - 1), expression(t, depth - 1), expression(t, depth - 1)});
		// Each type needs at least one allowed built-in that returns it, or the upper bound size()
		// - 1 would wrap round.
		const std::vector<const BuiltinInfo*>& candidates = by_result[t];
		const BuiltinInfo& info = *candidates[std::uniform_int_distribution<size_t>(0, candidates.size() - 1)(rng)];
		std::vector<std::string> args;
		for(Type p : info.param_types)
			args.push_back(expression(p, depth - 1));
		return call(info.name, args);
	}

	Type resultType() { return (Type)std::uniform_int_distribution<int>(0, NUM_TYPES - 1)(rng); }

private:
	// Scalars are literals in 30 percent of the cases, which gives the optimiser constants to
	// fold; vectors and matrices are read from the lanes.
	std::string leaf(Type t)
	{
		static const char* reals[] = {"0.0", "1.0", "-2.5", "0.1", "100.0", "-0.5", "7.0", "3.25"};
		// The values near the int limits make sums and products overflow, where both back ends
		// must still agree.
		static const char* ints[] = {"0", "1", "-1", "7", "-7", "2", "65536", "2147483647", "-2147483647"};
		std::uniform_int_distribution<int> percent(0, 99);
		const bool literal = percent(rng) < 30;
		switch(t)
		{
		case TYPE_REAL:
			return literal ? reals[percent(rng) % 8] : lanes.real();
		case TYPE_INT:
			return literal ? ints[percent(rng) % 9] : lanes.value(TYPE_INT);
		case TYPE_BOOL:
			return literal ? (percent(rng) % 2 ? "true" : "false") : lanes.value(TYPE_BOOL);
		default:
			return lanes.value(t);
		}
	}

	std::mt19937 rng;
	// Holds pointers to what builtinInfo returns by reference, so those entries must outlive the
	// generator.
	std::map<Type, std::vector<const BuiltinInfo*>> by_result;
	// Not reset between expressions, so successive leaves go on through the 18 lanes.
	InputLanes lanes;
};
} // namespace

namespace
{
// n random programs g0 ... as text, with their cases.
std::string generatePrograms(uint32_t seed, bool transcendental, int n, std::vector<Case>& cases)
{
	// One generator serves all n programs, so each depends on the draws of those before it; the
	// same seed and n give the same text.
	ExpressionGenerator gen(seed, transcendental);
	std::string text;
	for(int i = 0; i < n; ++i)
	{
		const Type t = gen.resultType();
		const std::string expr = gen.expression(t, 5);
		const std::string name = "g" + std::to_string(i);
		text += "def " + name + "(mat3x3 a, mat3x3 b) mat3x3 : " + packer(t) + "(" + expr + ")\n";
		// The label carries the whole expression, so a failure message shows the program.
		cases.push_back(Case{name + ": " + expr, name, t, false});
	}
	return text;
}
} // namespace

TEST(LangJIT, GeneratedExpressionProgramsAgreeOnBothBackEnds)
{
	std::vector<Case> cases;
	// The seed 99 leaves out transcendental functions, so the comparison can be exact, with and
	// without optimisation.
	const std::string text = generatePrograms(99, false, 60, cases);
	runDifferential(text, cases, true, 24);
	runDifferential(text, cases, false, 24);
}

// With every built-in, transcendental ones included, programs must build and run natively whenever they
// build for the bytecode machine (every library call the code generator makes must link).
TEST(LangJIT, GeneratedProgramsWithEveryBuiltinBuildAndRunNatively)
{
	// Results are not compared here: a last-bit difference inside a nested expression can grow
	// beyond any ulp bound, for example through a comparison that selects another branch.
	std::vector<Case> cases;
	const std::string text = generatePrograms(7, true, 80, cases);
	for(bool optimise : {true, false})
	{
		JITProgram p;
		p.compile(PACKERS);
		p.compile(text);
		std::vector<FunctionSignature> sigs;
		for(const Case& c : cases)
			sigs.push_back(FunctionSignature(c.name, ENTRY_PARAMS));
		try
		{
			p.build(sigs, optimise);
		}
		catch(const VMExcep& e)
		{
			FAIL() << e.what();
		}
		VMState state;
		alignas(16) float a[16] = {0.5f, -2, 3, 0.25f, 7, -0.1f, 1, 2, 3}, b[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, out[16];
		for(const FunctionSignature& s : sigs)
			p.entry<Entry>(s)(&state, a, b, out);
		EXPECT_FALSE(state.host_error);
	}
}

// Forms the code generator may turn into other library calls (a sin and a cos of one value become one
// sincosf call): they must link and agree within 1 ulp per lane.
TEST(LangJIT, TranscendentalCombinationsAgreeWithinOneUlp)
{
	// Besides the sin and cos pairs these are pow calls with a constant base or exponent. LLVM may
	// turn pow(2.0, x) into exp2, and pow(x, 0.5) or pow(x, -1.0) into a square root or a
	// division.
	const std::vector<std::pair<std::string, Type>> forms = {
	    {"vec2(sin(e0(a)), cos(e0(a)))", TYPE_VEC2},
	    {"vec3(cos(e1(a)), sin(e1(a)), sin(e2(a)))", TYPE_VEC3},
	    {"vec3(pow(2.0, e0(a)), pow(10.0, e1(a)), pow(e2(a), 0.5))", TYPE_VEC3},
	    {"vec3(pow(e3(a), -1.0), pow(e4(a), 3.0), pow(e5(a), 0.25))", TYPE_VEC3},
	    {"vec3(exp(e6(a)), log(e7(a)), tan(e8(a)))", TYPE_VEC3},
	    {"vec3(asin(e0(b)), acos(e1(b)), atan(e2(b)))", TYPE_VEC3},
	};
	std::vector<Case> cases;
	std::string text;
	for(size_t i = 0; i < forms.size(); ++i)
	{
		const std::string name = "t" + std::to_string(i);
		text +=
		    "def " + name + "(mat3x3 a, mat3x3 b) mat3x3 : " + packer(forms[i].second) + "(" + forms[i].first + ")\n";
		cases.push_back(Case{forms[i].first, name, forms[i].second, true});
	}
	runDifferential(text, cases, true, 96);
	runDifferential(text, cases, false, 96);
}
