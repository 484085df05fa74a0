/*
 * Maps the names that generated code may call to addresses in the running process. One table,
 * built on first use, serves both public functions: one looks up a single name, the other lists
 * the names so that VMFactory can define them in the JIT. Because both read the same table, a new
 * host function needs one entry here to be accepted by the check in finish and to be linked.
 */
#include "lang/llvm/LazyFunctionCreator.h"

#include "lang/VMInternalExcep.h"
#include "lang/llvm/HostFunctions.h"

#include <cmath>
#include <cstring>
#include <map>

namespace Lang
{

namespace
{
const std::map<std::string, void*>& resolverTable()
{
	static const std::map<std::string, void*> table = []
	{
		std::map<std::string, void*> t;
// The key is the function's own spelling, so generated declarations have to use exactly that name.
#define TAVRIN_HOST(NAME) t[#NAME] = reinterpret_cast<void*>(&Lang::NAME);
		TAVRIN_HOST(print_real)
		TAVRIN_HOST(print_int)
		TAVRIN_HOST(print_bool)
		TAVRIN_HOST(print_vec2)
		TAVRIN_HOST(print_vec3)
		TAVRIN_HOST(print_mat2x2)
		TAVRIN_HOST(print_mat3x3)
		TAVRIN_HOST(mul_mat2x2_vec2)
		TAVRIN_HOST(mul_mat3x3_vec3)
		TAVRIN_HOST(mul_mat2x2_mat2x2)
		TAVRIN_HOST(mul_mat3x3_mat3x3)
		TAVRIN_HOST(inverse_mat2x2)
		TAVRIN_HOST(inverse_mat3x3)
		TAVRIN_HOST(transpose_mat2x2)
		TAVRIN_HOST(transpose_mat3x3)
		TAVRIN_HOST(fbm)
		TAVRIN_HOST(noise)
		TAVRIN_HOST(sample2DTextureVec3)
		TAVRIN_HOST(getTexCoords)
		TAVRIN_HOST(normalWS)
		TAVRIN_HOST(minCosTheta)
		TAVRIN_HOST(maxCosTheta)
		TAVRIN_HOST(posOS)
#undef TAVRIN_HOST
		using F1 = float (*)(float);
		using F2 = float (*)(float, float);
		// The parameter type selects the float overload where the maths header offers several. A
		// name such as "tan" therefore leads to tanf, and generated code must declare it with a
		// float argument and result.
		auto f1 = [](F1 f) { return reinterpret_cast<void*>(f); };
		auto f2 = [](F2 f) { return reinterpret_cast<void*>(f); };
		t["sinf"] = t["sin"] = f1(&::sinf);
		t["cosf"] = t["cos"] = f1(&::cosf);
		t["powf"] = t["pow"] = f2(&::powf);
		// The code generator joins a sin and a cos of one value into one call.
		t["sincosf"] = reinterpret_cast<void*>(static_cast<void (*)(float, float*, float*)>(&::sincosf));
		t["tan"] = f1(&::tanf);
		t["asin"] = f1(&::asinf);
		t["acos"] = f1(&::acosf);
		t["atan"] = f1(&::atanf);
		t["floor"] = f1(&::floorf);
		t["ceil"] = f1(&::ceilf);
		t["exp"] = f1(&::expf);
		t["log"] = f1(&::logf);
		t["fmod"] = f2(&::fmodf);
		t["fabs"] = f1(&::fabsf);
		t["abs"] = reinterpret_cast<void*>(&hostIntAbs);
		// Calls the code generator may emit on its own for block copies and clears.
		t["memcpy"] = reinterpret_cast<void*>(&::memcpy);
		t["memset"] = reinterpret_cast<void*>(&::memset);
		return t;
	}();
	return table;
}
} // namespace

void* lazyFunctionCreator(const std::string& name)
{
	const auto f = resolverTable().find(name);
	if(f == resolverTable().end())
		throw VMInternalExcep("Tried to lazy link function '" + name + "'.");
	return f->second;
}

const std::vector<std::string>& resolverNames()
{
	static const std::vector<std::string> names = []
	{
		std::vector<std::string> n;
		// Follows map order, so the list is sorted and has no duplicates.
		for(const auto& entry : resolverTable())
			n.push_back(entry.first);
		return n;
	}();
	return names;
}

} // namespace Lang
