/*
 * Checks the type table and the function signatures built on it: names and sizes per type id, the
 * text of a signature, and the ordering of signatures. Out-of-range ids give "unknown" or size 0,
 * while an unknown type name throws.
 */
#include "lang/FunctionSignature.h"
#include "lang/Type.h"
#include "lang/TypeExcep.h"

#include <gtest/gtest.h>

using namespace Lang;

TEST(LangTypes, TypeNamesRoundTrip)
{
	const char* names[] = {"real", "int", "bool", "vec2", "vec3", "mat2x2", "mat3x3"};
	// The names and sizes tables are indexed by type id, so a new type needs an entry in both, in
	// id order, or these loops read past the end.
	for(Type t = 0; t < NUM_TYPES; ++t)
	{
		EXPECT_EQ(getTypeForTypeName(names[t]), t);
		EXPECT_EQ(typeName(t), names[t]);
	}
	EXPECT_EQ(typeName(7), "unknown");
	EXPECT_EQ(typeName(-1), "unknown");
	const int32_t sizes[] = {4, 4, 1, 8, 12, 16, 36};
	for(Type t = 0; t < NUM_TYPES; ++t)
		EXPECT_EQ(typeSize(t), sizes[t]);
	EXPECT_EQ(typeSize(9), 0);
}

TEST(LangTypes, UnknownTypeNames)
{
	// Names must match exactly, including case. A prefix such as "mat2" is not enough.
	for(const char* name : {"mat2", "matrix2x2", "", "float", "Real", "vec4"})
	{
		try
		{
			getTypeForTypeName(name);
			FAIL() << name;
		}
		catch(TypeExcep& e)
		{
			EXPECT_EQ(e.what(), std::string("No such type '") + name + "'");
		}
	}
}

TEST(LangTypes, SignatureText)
{
	EXPECT_EQ(FunctionSignature("mul", {TYPE_MATRIX3x3, TYPE_VEC3}).toString(), "mul(mat3x3, vec3)");
	EXPECT_EQ(FunctionSignature("fbm", {TYPE_REAL, TYPE_REAL, TYPE_REAL, TYPE_INT}).toString(),
	          "fbm(real, real, real, int)");
	EXPECT_EQ(FunctionSignature("normalWS", {}).toString(), "normalWS()");
	EXPECT_EQ(FunctionSignature("f", {12}).toString(), "f(unknown)");
}

TEST(LangTypes, SignatureOrder)
{
	struct Case
	{
		FunctionSignature less, greater;
	};
	// Names are compared first and parameter types break the tie by id, not alphabetically: real
	// is 0 and int is 1, so add(real, real) comes before add(int, int).
	const Case cases[] = {
	    {{"add", {TYPE_REAL, TYPE_REAL}}, {"add", {TYPE_INT, TYPE_INT, TYPE_INT}}},
	    {{"add", {TYPE_REAL, TYPE_REAL}}, {"add", {TYPE_INT, TYPE_INT}}},
	    {{"e0", {TYPE_VEC2}}, {"e0", {TYPE_VEC3}}},
	    {{"abs", {TYPE_REAL}}, {"acos", {TYPE_REAL}}},
	    {{"mul", {TYPE_MATRIX2x2, TYPE_VEC2}}, {"mul", {TYPE_MATRIX2x2, TYPE_MATRIX2x2}}},
	    {{"e", {TYPE_MATRIX3x3}}, {"e0", {}}},   // a proper prefix is less
	    {{"Z", {}}, {"a", {}}},                  // byte order
	    {{"a", {}}, {std::string("a\xe9"), {}}}, // unsigned bytes
	    {{std::string("\x7f"), {}}, {std::string("\x80"), {}}},
	};
	for(const Case& c : cases)
	{
		// Testing both directions catches a comparison that holds either way round, which would
		// break an ordered container keyed by signature.
		EXPECT_TRUE(c.less < c.greater) << c.less.toString() << " < " << c.greater.toString();
		EXPECT_FALSE(c.greater < c.less) << c.greater.toString();
	}
	const FunctionSignature a("sin", {TYPE_REAL}), b("sin", {TYPE_REAL});
	// Neither being less is how an ordered map recognises the same key, so this must agree with
	// operator==.
	EXPECT_FALSE(a < b);
	EXPECT_FALSE(b < a);
	EXPECT_TRUE(a == b);
}
