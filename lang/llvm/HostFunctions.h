#pragma once

#include <cstdint>

namespace Lang
{

class VMState;

// Host functions called from generated code, with the C calling convention and the calling thread's
// state first. Vector and matrix values pass through pointers to 16-byte aligned storage of 4 floats
// (vec2, vec3, mat2x2) or 16 floats (mat3x3), row by row; only the value's own floats are read or written.
// They never throw: an error is recorded in the state (the first one wins) and a zero result returned;
// the caller raises it after the call with raiseHostError.
float print_real(VMState* state, float x);
int32_t print_int(VMState* state, int32_t x);
bool print_bool(VMState* state, bool b);
void print_vec2(VMState* state, const float* v, float* out);
void print_vec3(VMState* state, const float* v, float* out);
void print_mat2x2(VMState* state, const float* m, float* out);
void print_mat3x3(VMState* state, const float* m, float* out);
void mul_mat2x2_vec2(VMState* state, const float* m, const float* v, float* out);
void mul_mat3x3_vec3(VMState* state, const float* m, const float* v, float* out);
void mul_mat2x2_mat2x2(VMState* state, const float* a, const float* b, float* out);
void mul_mat3x3_mat3x3(VMState* state, const float* a, const float* b, float* out);
void inverse_mat2x2(VMState* state, const float* m, float* out);
void inverse_mat3x3(VMState* state, const float* m, float* out);
void transpose_mat2x2(VMState* state, const float* m, float* out);
void transpose_mat3x3(VMState* state, const float* m, float* out);
float fbm(VMState* state, float x, float y, float z, int32_t octaves);
float noise(VMState* state, float x, float y, float z);
void sample2DTextureVec3(VMState* state, int32_t index, const float* uv, float* out);
void getTexCoords(VMState* state, int32_t set, float* out);
void normalWS(VMState* state, float* out);
float minCosTheta(VMState* state);
float maxCosTheta(VMState* state);
void posOS(VMState* state, float* out);

// abs of an int without a trap or undefined behaviour: abs(INT_MIN) = INT_MIN.
int32_t hostIntAbs(int32_t x);

// Throws VMStateExcep with the error a host function recorded during the last native call, clearing it;
// does nothing when none was recorded.
void raiseHostError(VMState& state);

} // namespace Lang
