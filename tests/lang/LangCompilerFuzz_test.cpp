/*
 * Runs seven valid programs, and 600 mutants of each, through fuzzCompileAndRun. Each mutant
 * starts again from the unchanged seed and gets one to four edits, so it stays near valid syntax.
 * The generator has a constant seed, so the same mutants come back on each run.
 */
#include "LangCompilerFuzz.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

// Mutations of valid programs (bytes replaced, inserted, deleted, spans duplicated) through the whole compiler
// and the bytecode machine; a crash, leak or stray exception fails the test (ASan in CI).
TEST(LangCompilerFuzz, BoundedMutations)
{
	std::ifstream lib(std::string(TAVRIN_SOURCE_DIR) + "/Resources/TSL_stdlib.txt");
	std::stringstream lib_text;
	lib_text << lib.rdbuf();
	const std::string seeds[] = {
	    "def f() real : if(1.0 < 2.0, sin(0.5) * 3.0, pow(2.0, 8.0))",
	    "def g(real x, vec3 v) vec3 : vec3(x, e1(v), e2(v)) + v\ndef f() vec3 : g(1.0, vec3(1.0, 2.0, 3.0))",
	    "def f() int : div(-2147483648, -1) + mod(7, 0) * truncateToInt(1.5e10)",
	    "def f() mat3x3 : inverse(mat3x3(1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0))",
	    "def f() real : fbm(1.0, 2.0, 3.0, -1) + noise(0.1, 0.2, 0.3) + e0(getTexCoords(-1))",
	    "def f() bool : xor(true, false) || 3 >= 4 && neq(1.0, div(0.0, 0.0))",
	    lib_text.str() + "\ndef f() real : smoothstep(0.0, 1.0, length(cross(vec3(1.0,0.0,0.0), vec3(0.0,1.0,0.0))))",
	};
	const char alphabet[] = "()+-*/<>=!&|,:#\" \n.0123456789efdabcdrxyzvm_";
	std::mt19937 rng(12345);
	for(const std::string& seed : seeds)
	{
		fuzzCompileAndRun(seed);
		for(int i = 0; i < 600; ++i)
		{
			std::string s = seed;
			const int edits = 1 + (int)(rng() % 4);
			for(int e = 0; e < edits && !s.empty(); ++e)
			{
				// An erase can leave s empty, and this modulus would then divide by zero; the loop
				// condition ends the edits first.
				const size_t at = rng() % s.size();
				switch(rng() % 5)
				{
				case 0:
					s[at] = alphabet[rng() % (sizeof(alphabet) - 1)];
					break;
				case 1:
					s.insert(at, 1, alphabet[rng() % (sizeof(alphabet) - 1)]);
					break;
				case 2:
					s.erase(at, 1 + rng() % 8);
					break;
				case 3:
					// substr returns a copy, so s can be inserted into itself; a length of 0
					// changes nothing.
					s.insert(at, s.substr(at, rng() % 40));
					break;
				default:
					// Unlike the alphabet picks, this can put in a zero byte or one above 127.
					s[at] = (char)(rng() % 256);
					break;
				}
			}
			fuzzCompileAndRun(s);
		}
	}
}
