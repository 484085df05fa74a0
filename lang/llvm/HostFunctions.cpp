/*
 * Lets generated code reach the C++ maths, printing and shading queries: operands are loaded from
 * raw floats, the routine is called and its result is stored back. Printing and state queries run
 * inside guarded, which turns an exception into an error kept in VMState, so that it does not
 * unwind through generated frames. Native code then runs on with a fallback result, and
 * raiseHostError throws the stored error once the native call has returned.
 */
#include "lang/llvm/HostFunctions.h"

#include "lang/BuiltinMaths.h"
#include "lang/HostContext.h"
#include "lang/VMStateExcep.h"
#include "lang/ValueTypes.h"
#include "lang/state/VMState.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/StringUtils.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <cstring>

namespace Lang
{

namespace
{
// Execution continues after an error, so more may follow; keeping the first preserves the one that
// started it.
void recordError(VMState* state, const std::string& message)
{
	if(!state->host_error)
	{
		state->host_error = true;
		state->host_error_message = message;
	}
}

// Runs f, recording any error in the state instead of letting it leave the host function.
template <class F>
bool guarded(VMState* state, const char* name, F f)
{
	try
	{
		f();
		return true;
	}
	catch(const VMStateExcep& e)
	{
		recordError(state, e.what());
	}
	catch(...)
	{
		recordError(state, std::string("Unexpected error in host function ") + name + ".");
	}
	return false;
}
} // namespace

float print_real(VMState* state, float x)
{
	// x is returned even if printing failed, so print can wrap a subexpression without changing
	// its value.
	guarded(state, "print", [&] { printLine(::floatToString(x)); });
	return x;
}

int32_t print_int(VMState* state, int32_t x)
{
	guarded(state, "print", [&] { printLine(::intToString(x)); });
	return x;
}

bool print_bool(VMState* state, bool b)
{
	guarded(state, "print", [&] { printLine(::intToString(b ? 1 : 0)); });
	return b;
}

void print_vec2(VMState* state, const float* v, float* out)
{
	// The store stands outside the guard because the caller reads out whether or not printing
	// worked.
	guarded(state, "print", [&] { printLine(loadVec2(v).toString()); });
	store(loadVec2(v), out);
}

void print_vec3(VMState* state, const float* v, float* out)
{
	guarded(state, "print", [&] { printLine(loadVec3(v).toString()); });
	store(loadVec3(v), out);
}

void print_mat2x2(VMState* state, const float* m, float* out)
{
	guarded(state, "print", [&] { printLine(loadMat2(m).toString()); });
	store(loadMat2(m), out);
}

void print_mat3x3(VMState* state, const float* m, float* out)
{
	guarded(state, "print", [&] { printLine(loadMat3(m).toString()); });
	store(loadMat3(m), out);
}

void mul_mat2x2_vec2(VMState*, const float* m, const float* v, float* out)
{
	// The whole product is computed from copies before anything is stored, so out may overlap an
	// operand.
	store(loadMat2(m) * loadVec2(v), out);
}

void mul_mat3x3_vec3(VMState*, const float* m, const float* v, float* out)
{
	store(loadMat3(m) * loadVec3(v), out);
}

void mul_mat2x2_mat2x2(VMState*, const float* a, const float* b, float* out)
{
	store(loadMat2(a) * loadMat2(b), out);
}

void mul_mat3x3_mat3x3(VMState*, const float* a, const float* b, float* out)
{
	store(loadMat3(a) * loadMat3(b), out);
}

void inverse_mat2x2(VMState*, const float* m, float* out)
{
	store(inverseMatrix2(loadMat2(m)), out);
}

void inverse_mat3x3(VMState*, const float* m, float* out)
{
	store(inverseMatrix3(loadMat3(m)), out);
}

void transpose_mat2x2(VMState*, const float* m, float* out)
{
	store(loadMat2(m).transpose(), out);
}

void transpose_mat3x3(VMState*, const float* m, float* out)
{
	store(loadMat3(m).transpose(), out);
}

float fbm(VMState*, float x, float y, float z, int32_t octaves)
{
	return evalFBM(x, y, z, octaves);
}

float noise(VMState*, float x, float y, float z)
{
	return evalNoise(x, y, z);
}

void sample2DTextureVec3(VMState* state, int32_t index, const float* uv, float* out)
{
	// The fallback is set first: if the lookup throws, c is still black and out is written all the
	// same.
	Vec3f c(0, 0, 0);
	guarded(state, "sample2DTextureVec3", [&] { c = hostSample2DTextureVec3(*state, index, loadVec2(uv)); });
	store(c, out);
}

void getTexCoords(VMState* state, int32_t set, float* out)
{
	Vec2f uv(0, 0);
	guarded(state, "getTexCoords", [&] { uv = hostGetTexCoords(*state, set); });
	store(uv, out);
}

void normalWS(VMState* state, float* out)
{
	// The fallback here is the unit vector (0, 0, 1), not zero.
	Vec3f n(0, 0, 1);
	guarded(state, "normalWS", [&] { n = hostNormalWS(*state); });
	store(n, out);
}

float minCosTheta(VMState* state)
{
	float c = 0;
	guarded(state, "minCosTheta", [&] { c = hostMinCosTheta(*state); });
	return c;
}

float maxCosTheta(VMState* state)
{
	float c = 0;
	guarded(state, "maxCosTheta", [&] { c = hostMaxCosTheta(*state); });
	return c;
}

void posOS(VMState* state, float* out)
{
	Vec3f p(0, 0, 0);
	guarded(state, "posOS", [&] { p = hostPosOS(*state); });
	store(p, out);
}

int32_t hostIntAbs(int32_t x)
{
	return intAbs(x);
}

void raiseHostError(VMState& state)
{
	if(!state.host_error)
		return;
	std::string message;
	// Message and flag are both cleared before the throw, so the state is ready for the next
	// native call and the same error is not raised twice.
	message.swap(state.host_error_message);
	state.host_error = false;
	throw VMStateExcep(message);
}

} // namespace Lang
