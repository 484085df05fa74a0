/*
 * Executes bytecode instructions against two byte stacks in VMState. Operands and results travel
 * over the value stack as packed bytes, while the argument stack holds call arguments with a
 * 4-byte return position above them. A call moves its arguments across with the pop_to_arg
 * handlers, op_call adds the return position, the body reads arguments back by negative offset,
 * and op_return drops the whole frame, leaving the result on the value stack. The small templates
 * at the top do the stack work and advance pc, and macros stamp out the handlers that differ just
 * in type or expression. The bytecode must keep both stacks within their bounds, as the asserts
 * state.
 */
#include "lang/BytecodeOps.h"

#include "lang/BuiltinMaths.h"
#include "lang/HostContext.h"
#include "lang/VM.h"
#include "lang/ValueTypes.h"
#include "lang/state/VMState.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/StringUtils.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <cassert>
#include <cmath>
#include <cstring>

namespace Lang
{

namespace
{
// Values are packed without padding, so a float above a one-byte bool can start at an odd offset;
// memcpy reads it without needing alignment.
template <class T>
inline T pop(VMState* s)
{
	assert(s->value_stack_len >= (int32_t)sizeof(T));
	s->value_stack_len -= (int32_t)sizeof(T);
	T v;
	std::memcpy(&v, s->value_stack + s->value_stack_len, sizeof(T));
	return v;
}

// The number of bytes written follows from T, which is often deduced from the argument. A handler
// must therefore pass exactly the type that the later pop expects.
template <class T>
inline void push(VMState* s, const T& v)
{
	assert(s->value_stack_len + (int32_t)sizeof(T) <= VMState::STACK_CAPACITY);
	std::memcpy(s->value_stack + s->value_stack_len, &v, sizeof(T));
	s->value_stack_len += (int32_t)sizeof(T);
}

// Booleans occupy one byte holding 0 or 1. op_not and the equality handlers for booleans rely on
// no other value appearing.
inline void pushBool(VMState* s, bool b)
{
	push<uint8_t>(s, b ? 1 : 0);
}

// Copies n bytes from the argument stack at arg_stack_len + offset onto the value stack.
inline void pushArg(VMState* s, const Operand* operand, int32_t n)
{
	// The offset counts back from the top, past the return position. With one real argument, the
	// real is at 0 to 3, the return position at 4 to 7 and arg_stack_len is 8, so offset -8 gives
	// 0.
	const int32_t from = s->arg_stack_len + operand->int_value;
	assert(from >= 0 && from + n <= s->arg_stack_len);
	assert(s->value_stack_len + n <= VMState::STACK_CAPACITY);
	std::memcpy(s->value_stack + s->value_stack_len, s->arg_stack + from, n);
	s->value_stack_len += n;
	s->pc++;
}

// Moves the top n bytes of the value stack to the top of the argument stack, which is how a caller
// lays out arguments before op_call.
inline void popToArg(VMState* s, int32_t n)
{
	assert(s->value_stack_len >= n && s->arg_stack_len + n <= VMState::STACK_CAPACITY);
	s->value_stack_len -= n;
	std::memcpy(s->arg_stack + s->arg_stack_len, s->value_stack + s->value_stack_len, n);
	s->arg_stack_len += n;
	s->pc++;
}

inline void pushCData(VMState* s, const Operand* operand, int32_t n)
{
	// The operand is a byte offset into the constant data of the VM, not an element index; all n
	// bytes from there must lie inside it.
	assert(s->vm && operand->uint_value + (size_t)n <= s->vm->constant_data.size());
	assert(s->value_stack_len + n <= VMState::STACK_CAPACITY);
	std::memcpy(s->value_stack + s->value_stack_len, s->vm->constant_data.data() + operand->uint_value, n);
	s->value_stack_len += n;
	s->pc++;
}

// The pushed type is whatever f returns, so f has to yield the language's own type: a double
// result would take 8 bytes where the next handler pops 4.
template <class T, class F>
inline void unary(VMState* s, F f)
{
	const T a = pop<T>(s);
	push(s, f(a));
	s->pc++;
}

template <class T, class F>
inline void binary(VMState* s, F f)
{
	// The second operand was pushed last and lies on top, so b must come off before a; swapping
	// these lines would turn a - b into b - a.
	const T b = pop<T>(s);
	const T a = pop<T>(s);
	push(s, f(a, b));
	s->pc++;
}

// Separate from binary because the result is a one-byte boolean whatever T is: comparing two
// floats shrinks the stack from 8 bytes to 1.
template <class T, class F>
inline void compare(VMState* s, F f)
{
	const T b = pop<T>(s);
	const T a = pop<T>(s);
	pushBool(s, f(a, b));
	s->pc++;
}

template <class T>
inline void element(VMState* s, int k)
{
	const T v = pop<T>(s);
	float e;
	// Component k is the float at byte 4 * k, so T must begin with its floats, packed in order.
	// For k = 5 of a 3x3 matrix this reads bytes 20 to 23 of its 36.
	std::memcpy(&e, reinterpret_cast<const uint8_t*>(&v) + 4 * k, 4);
	push(s, e);
	s->pc++;
}

inline void printValue(VMState* s, const std::string& text)
{
	printLine(text);
	s->pc++;
}

// The value stays on the stack: print reads it in place.
template <class T>
inline T peek(const VMState* s)
{
	T v;
	std::memcpy(&v, s->value_stack + s->value_stack_len - sizeof(T), sizeof(T));
	return v;
}
} // namespace

// Control and data movement.

void op_call(VMState* s, const Operand* operand)
{
	assert(s->arg_stack_len + 4 <= VMState::STACK_CAPACITY);
	// The stored position is the instruction after the call: a call at 10 to a function at 40
	// stores 11 and sets pc to 40. The target is absolute, unlike the jumps.
	const uint32_t ret = s->pc + 1;
	std::memcpy(s->arg_stack + s->arg_stack_len, &ret, 4);
	s->arg_stack_len += 4;
	s->pc = operand->uint_value;
}

void op_return(VMState* s, const Operand* operand)
{
	assert(s->arg_stack_len >= 4);
	// The return position is read first because it lies above the arguments. The operand then
	// removes those, so it is zero or negative: two real arguments need -8.
	s->arg_stack_len -= 4;
	std::memcpy(&s->pc, s->arg_stack + s->arg_stack_len, 4);
	s->arg_stack_len += operand->int_value;
	assert(s->arg_stack_len >= 0);
}

void op_jump(VMState* s, const Operand* operand)
{
	// Relative to the jump itself, not to the instruction after it: 1 would simply go on, and 0
	// would repeat the jump.
	s->pc += operand->int_value;
}

void op_jump_if_false(VMState* s, const Operand* operand)
{
	// The condition is consumed on both paths, so the stack has the same depth at the target and
	// at the next instruction.
	const uint8_t c = pop<uint8_t>(s);
	s->pc += c ? 1 : operand->int_value;
}

// Defines the two argument moves of one type: a read that leaves the argument in its frame, and a
// transfer that takes the value off the value stack.
#define TAVRIN_LANG_MOVE_OPS(SUFFIX, BYTES)                                                                            \
	void op_push_arg_on_stack_##SUFFIX(VMState* s, const Operand* o)                                                   \
	{                                                                                                                  \
		pushArg(s, o, BYTES);                                                                                          \
	}                                                                                                                  \
	void op_pop_to_arg_stack_##SUFFIX(VMState* s, const Operand*)                                                      \
	{                                                                                                                  \
		popToArg(s, BYTES);                                                                                            \
	}
// The byte counts must equal the sizes that pop and push use for the same types, such as 1 for a
// boolean and 36 for nine floats, or later values would be read from shifted offsets.
TAVRIN_LANG_MOVE_OPS(r, 4)
TAVRIN_LANG_MOVE_OPS(i, 4)
TAVRIN_LANG_MOVE_OPS(b, 1)
TAVRIN_LANG_MOVE_OPS(vec2, 8)
TAVRIN_LANG_MOVE_OPS(vec3, 12)
TAVRIN_LANG_MOVE_OPS(matrix_2x2, 16)
TAVRIN_LANG_MOVE_OPS(matrix_3x3, 36)
#undef TAVRIN_LANG_MOVE_OPS

void op_push_constantr(VMState* s, const Operand* o)
{
	// The operand field chosen here sets the width of the push, so it must match the type of the
	// constant in the language.
	push(s, o->real_value);
	s->pc++;
}
void op_push_constanti(VMState* s, const Operand* o)
{
	push(s, o->int_value);
	s->pc++;
}
void op_push_constantb(VMState* s, const Operand* o)
{
	// Needs a one-byte field, because consumers such as op_jump_if_false pop a single byte.
	push(s, o->bool_value);
	s->pc++;
}
#define TAVRIN_LANG_CDATA_OP(SUFFIX, BYTES)                                                                            \
	void op_push_cdata_on_stack_##SUFFIX(VMState* s, const Operand* o)                                                 \
	{                                                                                                                  \
		pushCData(s, o, BYTES);                                                                                        \
	}
// Vectors and matrices come from the constant data instead of the operand. Their sizes repeat
// those of the argument moves, so a value has the same form on the stack from either source.
TAVRIN_LANG_CDATA_OP(vec2, 8)
TAVRIN_LANG_CDATA_OP(vec3, 12)
TAVRIN_LANG_CDATA_OP(matrix2x2, 16)
TAVRIN_LANG_CDATA_OP(matrix3x3, 36)
#undef TAVRIN_LANG_CDATA_OP

// Print operations.

void op_print_real(VMState* s, const Operand*)
{
	// Since the value is not popped, it also serves as the result of the print expression, and the
	// stack depth is unchanged.
	printValue(s, ::floatToString(peek<float>(s)));
}
void op_print_int(VMState* s, const Operand*)
{
	printValue(s, ::intToString(peek<int32_t>(s)));
}
void op_print_bool(VMState* s, const Operand*)
{
	// A boolean goes through the integer formatter, so true prints as 1 rather than as a word.
	printValue(s, ::intToString(peek<uint8_t>(s)));
}
void op_print_vec2(VMState* s, const Operand*)
{
	printValue(s, peek<Vec2f>(s).toString());
}
void op_print_vec3(VMState* s, const Operand*)
{
	printValue(s, peek<Vec3f>(s).toString());
}
void op_print_matrix2x2(VMState* s, const Operand*)
{
	printValue(s, peek<Mat2f>(s).toString());
}
void op_print_matrix3x3(VMState* s, const Operand*)
{
	printValue(s, peek<Mat3f>(s).toString());
}

// Host-context operations.

void op_sample2DTextureVec3(VMState* s, const Operand*)
{
	// The coordinates are the last argument and so lie on top of the index. If the host call
	// throws for a bad index, both are already popped and pc still points at this instruction.
	const Vec2f uv = pop<Vec2f>(s);
	const int32_t index = pop<int32_t>(s);
	push(s, hostSample2DTextureVec3(*s, index, uv));
	s->pc++;
}

void op_getTexCoords(VMState* s, const Operand*)
{
	const int32_t set = pop<int32_t>(s);
	push(s, hostGetTexCoords(*s, set));
	s->pc++;
}

void op_normalWS(VMState* s, const Operand*)
{
	// Takes no operands, so the stack grows by the 12 bytes of the vector; the other handlers
	// without operands below grow it by their result too.
	push(s, hostNormalWS(*s));
	s->pc++;
}

void op_minCosTheta(VMState* s, const Operand*)
{
	push(s, hostMinCosTheta(*s));
	s->pc++;
}

void op_maxCosTheta(VMState* s, const Operand*)
{
	push(s, hostMaxCosTheta(*s));
	s->pc++;
}

void op_posOS(VMState* s, const Operand*)
{
	push(s, hostPosOS(*s));
	s->pc++;
}

// Generated built-ins.

#define R_R(ID, EXPR)                                                                                                  \
	void op_##ID(VMState* s, const Operand*)                                                                           \
	{                                                                                                                  \
		unary<float>(s, [](float a) { return EXPR; });                                                                 \
	}
// The expression refers to its operands by the fixed names a and b, where a is the first argument
// in source order.
#define RR_R(ID, EXPR)                                                                                                 \
	void op_##ID(VMState* s, const Operand*)                                                                           \
	{                                                                                                                  \
		binary<float>(s, [](float a, float b) { return EXPR; });                                                       \
	}
#define II_I(ID, EXPR)                                                                                                 \
	void op_##ID(VMState* s, const Operand*)                                                                           \
	{                                                                                                                  \
		binary<int32_t>(s, [](int32_t a, int32_t b) { return EXPR; });                                                 \
	}
// T is the operand type; the result is a boolean regardless.
#define CMP(ID, T, EXPR)                                                                                               \
	void op_##ID(VMState* s, const Operand*)                                                                           \
	{                                                                                                                  \
		compare<T>(s, [](T a, T b) { return EXPR; });                                                                  \
	}

// Real division by zero follows floating-point rules and gives an infinity or NaN. The remainder
// and power are computed in double and cast back so that 4 bytes are pushed. Integer sums,
// differences and products go through unsigned arithmetic because signed overflow is undefined in
// C++: 2147483647 + 1 wraps to -2147483648.
RR_R(add_TYPE_REAL_TYPE_REAL_TYPE_REAL, a + b)
RR_R(sub_TYPE_REAL_TYPE_REAL_TYPE_REAL, a - b)
RR_R(mul_TYPE_REAL_TYPE_REAL_TYPE_REAL, a* b)
RR_R(div_TYPE_REAL_TYPE_REAL_TYPE_REAL, a / b)
RR_R(mod_TYPE_REAL_TYPE_REAL_TYPE_REAL, (float)std::fmod((double)a, (double)b))
RR_R(pow_TYPE_REAL_TYPE_REAL_TYPE_REAL, (float)std::pow((double)a, (double)b))
II_I(add_TYPE_INT_TYPE_INT_TYPE_INT, (int32_t)((uint32_t)a + (uint32_t)b))
II_I(sub_TYPE_INT_TYPE_INT_TYPE_INT, (int32_t)((uint32_t)a - (uint32_t)b))
II_I(mul_TYPE_INT_TYPE_INT_TYPE_INT, (int32_t)((uint32_t)a*(uint32_t)b))
II_I(div_TYPE_INT_TYPE_INT_TYPE_INT, intDiv(a, b))
II_I(mod_TYPE_INT_TYPE_INT_TYPE_INT, intMod(a, b))

void op_add_TYPE_VEC2_TYPE_VEC2_TYPE_VEC2(VMState* s, const Operand*)
{
	binary<Vec2f>(s, [](const Vec2f& a, const Vec2f& b) { return Vec2f(a.x + b.x, a.y + b.y); });
}
void op_sub_TYPE_VEC2_TYPE_VEC2_TYPE_VEC2(VMState* s, const Operand*)
{
	binary<Vec2f>(s, [](const Vec2f& a, const Vec2f& b) { return Vec2f(a.x - b.x, a.y - b.y); });
}
void op_add_TYPE_VEC3_TYPE_VEC3_TYPE_VEC3(VMState* s, const Operand*)
{
	binary<Vec3f>(s, [](const Vec3f& a, const Vec3f& b) { return Vec3f(a.x + b.x, a.y + b.y, a.z + b.z); });
}
void op_sub_TYPE_VEC3_TYPE_VEC3_TYPE_VEC3(VMState* s, const Operand*)
{
	binary<Vec3f>(s, [](const Vec3f& a, const Vec3f& b) { return Vec3f(a.x - b.x, a.y - b.y, a.z - b.z); });
}

// Arguments outside a function's domain raise no error: sqrt(-1) and asin(2) give NaN, and log(0)
// gives minus infinity.
R_R(sin_TYPE_REAL_TYPE_REAL, sinf(a))
R_R(asin_TYPE_REAL_TYPE_REAL, asinf(a))
R_R(cos_TYPE_REAL_TYPE_REAL, cosf(a))
R_R(acos_TYPE_REAL_TYPE_REAL, acosf(a))
R_R(tan_TYPE_REAL_TYPE_REAL, tanf(a))
R_R(atan_TYPE_REAL_TYPE_REAL, atanf(a))
R_R(abs_TYPE_REAL_TYPE_REAL, std::fabs(a))
R_R(exp_TYPE_REAL_TYPE_REAL, expf(a))
R_R(sqrt_TYPE_REAL_TYPE_REAL, std::sqrt(a))
R_R(log_TYPE_REAL_TYPE_REAL, logf(a))
R_R(floor_TYPE_REAL_TYPE_REAL, floorf(a))
R_R(ceil_TYPE_REAL_TYPE_REAL, ceilf(a))

void op_abs_TYPE_INT_TYPE_INT(VMState* s, const Operand*)
{
	// The most negative int has no positive counterpart and comes back unchanged.
	unary<int32_t>(s, [](int32_t a) { return intAbs(a); });
}
void op_truncateToInt_TYPE_INT_TYPE_REAL(VMState* s, const Operand*)
{
	// The pop runs while the argument is evaluated, before push writes, so the int takes over the
	// 4 bytes of the real. -2.7 becomes -2.
	push(s, truncateFloatToInt(pop<float>(s)));
	s->pc++;
}
void op_real_TYPE_REAL_TYPE_INT(VMState* s, const Operand*)
{
	// A float has 24 significant bits, so larger ints may round: 16777217 becomes 16777216.
	push(s, (float)pop<int32_t>(s));
	s->pc++;
}

// The constructors: the reals already lie in component order.
void op_vec2_TYPE_VEC2_TYPE_REAL_TYPE_REAL(VMState* s, const Operand*)
{
	// Two packed reals are already the 8 bytes of a vector, so the stack needs no change; this
	// depends on vectors and matrices having no padding.
	s->pc++;
}
void op_vec3_TYPE_VEC3_TYPE_REAL_TYPE_REAL_TYPE_REAL(VMState* s, const Operand*)
{
	s->pc++;
}
void op_mat2x2_TYPE_MATRIX2x2_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL(VMState* s, const Operand*)
{
	s->pc++;
}
void op_mat3x3_TYPE_MATRIX3x3_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL(
    VMState* s, const Operand*)
{
	s->pc++;
}

// K counts components in constructor order: e2 of mat2x2(1, 2, 3, 4) reads bytes 8 to 11 and gives
// 3.
#define ELEM(ID, T, K)                                                                                                 \
	void op_##ID(VMState* s, const Operand*)                                                                           \
	{                                                                                                                  \
		element<T>(s, K);                                                                                              \
	}
ELEM(e0_TYPE_REAL_TYPE_VEC2, Vec2f, 0)
ELEM(e1_TYPE_REAL_TYPE_VEC2, Vec2f, 1)
ELEM(e0_TYPE_REAL_TYPE_VEC3, Vec3f, 0)
ELEM(e1_TYPE_REAL_TYPE_VEC3, Vec3f, 1)
ELEM(e2_TYPE_REAL_TYPE_VEC3, Vec3f, 2)
ELEM(e0_TYPE_REAL_TYPE_MATRIX2x2, Mat2f, 0)
ELEM(e1_TYPE_REAL_TYPE_MATRIX2x2, Mat2f, 1)
ELEM(e2_TYPE_REAL_TYPE_MATRIX2x2, Mat2f, 2)
ELEM(e3_TYPE_REAL_TYPE_MATRIX2x2, Mat2f, 3)
ELEM(e0_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 0)
ELEM(e1_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 1)
ELEM(e2_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 2)
ELEM(e3_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 3)
ELEM(e4_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 4)
ELEM(e5_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 5)
ELEM(e6_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 6)
ELEM(e7_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 7)
ELEM(e8_TYPE_REAL_TYPE_MATRIX3x3, Mat3f, 8)
#undef ELEM

void op_mul_TYPE_VEC2_TYPE_MATRIX2x2_TYPE_VEC2(VMState* s, const Operand*)
{
	// The operands differ in type and size, so binary cannot be used; the vector must be popped
	// first to expose the matrix below it.
	const Vec2f v = pop<Vec2f>(s);
	const Mat2f m = pop<Mat2f>(s);
	push(s, m * v);
	s->pc++;
}
void op_mul_TYPE_VEC3_TYPE_MATRIX3x3_TYPE_VEC3(VMState* s, const Operand*)
{
	const Vec3f v = pop<Vec3f>(s);
	const Mat3f m = pop<Mat3f>(s);
	push(s, m * v);
	s->pc++;
}
void op_mul_TYPE_MATRIX2x2_TYPE_MATRIX2x2_TYPE_MATRIX2x2(VMState* s, const Operand*)
{
	// Matrix products do not commute, so the order that binary restores matters here: a is the
	// left factor.
	binary<Mat2f>(s, [](const Mat2f& a, const Mat2f& b) { return a * b; });
}
void op_mul_TYPE_MATRIX3x3_TYPE_MATRIX3x3_TYPE_MATRIX3x3(VMState* s, const Operand*)
{
	binary<Mat3f>(s, [](const Mat3f& a, const Mat3f& b) { return a * b; });
}
void op_inverse_TYPE_MATRIX2x2_TYPE_MATRIX2x2(VMState* s, const Operand*)
{
	unary<Mat2f>(s, [](const Mat2f& m) { return inverseMatrix2(m); });
}
void op_inverse_TYPE_MATRIX3x3_TYPE_MATRIX3x3(VMState* s, const Operand*)
{
	// A singular matrix still pushes a full 36-byte result, so the stack layout does not depend on
	// the values.
	unary<Mat3f>(s, [](const Mat3f& m) { return inverseMatrix3(m); });
}
void op_transpose_TYPE_MATRIX2x2_TYPE_MATRIX2x2(VMState* s, const Operand*)
{
	unary<Mat2f>(s, [](const Mat2f& m) { return m.transpose(); });
}
void op_transpose_TYPE_MATRIX3x3_TYPE_MATRIX3x3(VMState* s, const Operand*)
{
	unary<Mat3f>(s, [](const Mat3f& m) { return m.transpose(); });
}

// With a NaN operand the real comparisons are false, except neq, which is true. Boolean eq and neq
// compare raw bytes, while and, or and xor test for non-zero. Both operands of and and or were
// evaluated before the handler runs, so side effects in the second are not skipped.
CMP(eq_TYPE_BOOL_TYPE_INT_TYPE_INT, int32_t, a == b)
CMP(eq_TYPE_BOOL_TYPE_REAL_TYPE_REAL, float, a == b)
CMP(eq_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL, uint8_t, a == b)
CMP(neq_TYPE_BOOL_TYPE_INT_TYPE_INT, int32_t, a != b)
CMP(neq_TYPE_BOOL_TYPE_REAL_TYPE_REAL, float, a != b)
CMP(neq_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL, uint8_t, a != b)
CMP(lt_TYPE_BOOL_TYPE_INT_TYPE_INT, int32_t, a < b)
CMP(lte_TYPE_BOOL_TYPE_INT_TYPE_INT, int32_t, a <= b)
CMP(gt_TYPE_BOOL_TYPE_INT_TYPE_INT, int32_t, a > b)
CMP(gte_TYPE_BOOL_TYPE_INT_TYPE_INT, int32_t, a >= b)
CMP(lt_TYPE_BOOL_TYPE_REAL_TYPE_REAL, float, a < b)
CMP(lte_TYPE_BOOL_TYPE_REAL_TYPE_REAL, float, a <= b)
CMP(gt_TYPE_BOOL_TYPE_REAL_TYPE_REAL, float, a > b)
CMP(gte_TYPE_BOOL_TYPE_REAL_TYPE_REAL, float, a >= b)
CMP(and_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL, uint8_t, a != 0 && b != 0)
CMP(or_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL, uint8_t, a != 0 ? true : b != 0)
CMP(xor_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL, uint8_t, a != 0 ? b == 0 : b != 0)

void op_not_TYPE_BOOL_TYPE_BOOL(VMState* s, const Operand*)
{
	// Flipping the low bit maps 0 to 1 and 1 to 0. The explicit uint8_t is needed because the xor
	// yields an int, which would otherwise be pushed as 4 bytes.
	push<uint8_t>(s, pop<uint8_t>(s) ^ 1);
	s->pc++;
}

void op_noise_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL(VMState* s, const Operand*)
{
	// Declarators in one declaration are initialised left to right, so z comes off first. Placing
	// the pops inside the call's argument list would leave their order unspecified.
	const float z = pop<float>(s), y = pop<float>(s), x = pop<float>(s);
	push(s, evalNoise(x, y, z));
	s->pc++;
}

void op_fbm_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_INT(VMState* s, const Operand*)
{
	// The octave count is the last argument and is popped as an int before the coordinates.
	// evalFBM limits it, so 200 runs as 32 and -3 as 0.
	const int32_t octaves = pop<int32_t>(s);
	const float z = pop<float>(s), y = pop<float>(s), x = pop<float>(s);
	push(s, evalFBM(x, y, z, octaves));
	s->pc++;
}

} // namespace Lang
