/*
 * Maps type codes to names and back through one table indexed by code; its extra last entry serves
 * bad codes and is not matched by the name lookup.
 */
#include "lang/Type.h"

#include "lang/TypeExcep.h"

namespace Lang
{

namespace
{
const std::string type_names[NUM_TYPES + 1] = {"real", "int", "bool", "vec2", "vec3", "mat2x2", "mat3x3", "unknown"};
}

Type getTypeForTypeName(const std::string& name)
{
	for(int t = 0; t < NUM_TYPES; ++t)
		if(name == type_names[t])
			return t;
	throw TypeExcep("No such type '" + name + "'");
}

const std::string& typeName(Type t)
{
	return (t >= 0 && t < NUM_TYPES) ? type_names[t] : type_names[NUM_TYPES];
}

} // namespace Lang
