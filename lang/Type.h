#pragma once

#include <cstdint>
#include <string>

namespace Lang
{

// The seven value types of the shading language, as 32-bit codes 0 to 6.
using Type = int32_t;

enum TypeCode : int32_t
{
	TYPE_REAL = 0,
	TYPE_INT = 1,
	TYPE_BOOL = 2,
	TYPE_VEC2 = 3,
	TYPE_VEC3 = 4,
	TYPE_MATRIX2x2 = 5,
	TYPE_MATRIX3x3 = 6
};

constexpr int NUM_TYPES = 7;

// "real" ... "mat3x3" for codes 0 to 6; exact, case-sensitive. Throws TypeExcep "No such type '<name>'".
Type getTypeForTypeName(const std::string& name);

// The source-text name of a code; "unknown" outside 0 to 6.
const std::string& typeName(Type t);

// Bytes a value occupies on the bytecode stacks and among a function's arguments; 0 outside 0 to 6.
inline int32_t typeSize(Type t)
{
	constexpr int32_t sizes[NUM_TYPES] = {4, 4, 1, 8, 12, 16, 36};
	return (t >= 0 && t < NUM_TYPES) ? sizes[t] : 0;
}

} // namespace Lang
