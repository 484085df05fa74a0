/*
 * Expands the shared built-in list into two lookups by id: a table of catalogue entries and a
 * switch that creates the matching node.
 */
#include "lang/BuiltinFunctions.h"

#include "lang/BytecodeOps.h"

#include <cassert>

namespace Lang
{

const BuiltinInfo& builtinInfo(BuiltinId id)
{
	// Built once, on the first call; the enum expands the same list, so position equals id.
	static const BuiltinInfo table[NUM_GENERATED_BUILTINS] = {
#define TAVRIN_LANG_BUILTIN(ID, NAME, RET, ...) BuiltinInfo{NAME, RET, {__VA_ARGS__}, op_##ID},
#include "lang/BuiltinList.h"
#undef TAVRIN_LANG_BUILTIN
	};
	assert((int32_t)id >= 0 && (int32_t)id < NUM_GENERATED_BUILTINS);
	return table[(int32_t)id];
}

Reference<VMFunction> makeGeneratedBuiltin(BuiltinId id)
{
	switch(id)
	{
#define TAVRIN_LANG_BUILTIN(ID, NAME, RET, ...)                                                                        \
	case BuiltinId::ID:                                                                                                \
		return new ID##_VMFunction();
#include "lang/BuiltinList.h"
#undef TAVRIN_LANG_BUILTIN
	}
	// Reached for an id outside the list; the caller gets a null reference.
	return Reference<VMFunction>();
}

} // namespace Lang
