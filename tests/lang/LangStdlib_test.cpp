/*
 * Runs functions of the standard library on the bytecode machine and compares the results with
 * values worked out by hand. It also checks that the library's signatures stay clear of the
 * built-in ones, and that source files are read with correct line positions and error texts. Each
 * expression is compiled into a fresh program after the library, so no row can affect another.
 */
#include "LangTestUtils.h"

#include "utils/Vec3.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace Lang;

namespace
{
float stdReal(const std::string& expr)
{
	return evalProgram<float>("def f() real : " + expr, "f", true);
}
Vec3<float> stdVec3(const std::string& expr)
{
	return evalProgram<Vec3<float>>("def f() vec3 : " + expr, "f", true);
}
} // namespace

TEST(LangStdlib, Values)
{
	struct Case
	{
		const char* expr;
		float value;
	};
	// Several rows weight their terms so that one number tells the calls apart. min(1, 2) + max(1,
	// 2) * 10 is 1 + 20 = 21, while swapped functions would give 2 + 10 = 12.
	const Case cases[] = {
	    {"neg(2.5)", -2.5f},
	    {"real(neg(3))", -3.0f},
	    {"e1(neg(vec2(1.0, 2.0)))", -2.0f},
	    {"e2(neg(vec3(1.0, 2.0, 3.0)))", -3.0f},
	    {"sqr(3.0)", 9.0f},
	    {"min(1.0, 2.0) + max(1.0, 2.0) * 10.0", 21.0f},
	    {"real(min(1, 2) + max(1, 2) * 10)", 21.0f},
	    {"clamp(5.0, 0.0, 1.0) + clamp(-5.0, 0.0, 1.0) + clamp(0.5, 0.0, 1.0)", 1.5f},
	    {"lerp(2.0, 4.0, 0.25)", 2.5f},
	    {"e1(lerp(vec3(0.0, 2.0, 0.0), vec3(0.0, 4.0, 0.0), 0.5))", 3.0f},
	    {"e0(mul(2.0, vec2(1.0, 3.0))) + e1(mul(vec2(1.0, 3.0), 2.0))", 8.0f},
	    {"e2(mul(2.0, vec3(1.0, 2.0, 3.0))) + e2(mul(vec3(1.0, 2.0, 3.0), 2.0)) + e2(div(vec3(1.0, 2.0, 3.0), 2.0))",
	     13.5f},
	    {"dot(vec2(1.0, 2.0), vec2(3.0, 4.0))", 11.0f},
	    {"dot(vec3(1.0, 2.0, 3.0), vec3(4.0, 5.0, 6.0))", 32.0f},
	    {"length(vec2(3.0, 4.0))", 5.0f},
	    {"length(vec3(2.0, 3.0, 6.0))", 7.0f},
	    {"length(normalise(vec3(3.0, 4.0, 12.0)))", 1.0f},
	    {"fract(2.75) + fract(-0.25)", 1.5f},
	    {"step(0.5, 0.4) + step(0.5, 0.6) * 2.0", 2.0f},
	    {"smoothstep(0.0, 1.0, 0.5) + smoothstep(0.0, 1.0, -1.0) + smoothstep(0.0, 1.0, 2.0)", 1.5f},
	};
	for(const Case& c : cases)
		EXPECT_FLOAT_EQ(stdReal(c.expr), c.value) << c.expr;
	const Vec3<float> x = stdVec3("cross(vec3(1.0, 0.0, 0.0), vec3(0.0, 1.0, 0.0))");
	EXPECT_EQ(x.x, 0.0f);
	EXPECT_EQ(x.y, 0.0f);
	EXPECT_EQ(x.z, 1.0f);
	// -0.0 compares equal to 0.0, so only the sign bit shows the difference. A neg written as 0.0
	// - x would fail here.
	EXPECT_TRUE(std::signbit(stdReal("neg(0.0)")));
}

TEST(LangStdlib, RulesOfTheLibrary)
{
	// No eval, and no signature equal to a built-in's.
	LangProgram p;
	// A new builder already lists the built-ins and compiling appends to that list, so this size
	// is the index of the first library function.
	const size_t builtins = p.builder.function_list.size();
	p.compileStdlib();
	for(size_t i = builtins; i < p.builder.function_list.size(); ++i)
	{
		const FunctionSignature sig = p.builder.function_list[i]->getSig();
		EXPECT_NE(sig.name, "eval");
		for(size_t j = 0; j < builtins; ++j)
			EXPECT_FALSE(sig == p.builder.function_list[j]->getSig()) << sig.toString();
	}
	// Without this check an empty library would pass, since the loop above would have nothing to
	// look at.
	EXPECT_GT(p.builder.function_list.size(), builtins);
}

TEST(LangStdlib, SourceFiles)
{
	LangProgram p;
	const std::string missing = (std::filesystem::temp_directory_path() / "tavrin_no_such_dir/none.txt").string();
	try
	{
		Lang::VM::compileSourceFromFile(missing, p.builder, p.vm);
		FAIL();
	}
	catch(VMExcep& e)
	{
		EXPECT_EQ(e.what(), "Failed to open file '" + missing + "' for reading.");
	}
	// Lines are joined with "\n" so that positions in errors count lines of the file.
	const std::filesystem::path dir =
	    std::filesystem::temp_directory_path() / ("tavrin_lang_source_test_" + std::to_string(::getpid()));
	std::filesystem::create_directories(dir);
	const std::string path = (dir / "s.txt").string();
	FILE* f = std::fopen(path.c_str(), "wb");
	ASSERT_TRUE(f);
	std::fputs("def a() real : 1.0\r\n# comment\ndef b() real : c()", f);
	std::fclose(f);
	try
	{
		Lang::VM::compileSourceFromFile(path, p.builder, p.vm);
		FAIL();
	}
	catch(VMExcep& e)
	{
		EXPECT_EQ(e.what(),
		          "Builder: no function with signature c() declared or defined. (line 3, column 16) in file '" + path +
		              "'");
	}
	std::filesystem::remove_all(dir);
}
