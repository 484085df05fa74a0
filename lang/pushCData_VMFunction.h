/*
 * A tree node for a constant vector or matrix that serves both back ends from one stored value.
 * For the interpreter it emits a single push instruction carrying the value; for native code it
 * builds a temporary constructor call over the components and lets that node emit the code. The
 * type parameter settles each choice at compile time.
 */
#pragma once

#include "lang/BuiltinFunctions.h"
#include "lang/VMFunction.h"
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <type_traits>

namespace Lang
{

// A vector or matrix constant kept in the program's constant data (Vec2<float>, Vec3<float>, Matrix2<float>
// or Matrix3<float>). The builder makes none; the node is complete for code that builds trees itself.
template <class T>
class pushCData_VMFunction : public VMFunction
{
public:
	explicit pushCData_VMFunction(const T& value_)
	    : value(value_)
	{
	}

	Reference<VMFunction> clone() const override { return new pushCData_VMFunction(value); }
	Type returnType() const override
	{
		// The last branch takes any remaining type for a 3x3 matrix, so T must be one of the four
		// types named above.
		if constexpr(std::is_same_v<T, Vec2<float>>)
			return TYPE_VEC2;
		else if constexpr(std::is_same_v<T, Vec3<float>>)
			return TYPE_VEC3;
		else if constexpr(std::is_same_v<T, Matrix2<float>>)
			return TYPE_MATRIX2x2;
		else
			return TYPE_MATRIX3x3;
	}
	// The same for all values and types, so the signature cannot tell two constants apart.
	FunctionSignature getSig() const override { return FunctionSignature("__constant", {}); }
	void doEmitInstructions(std::vector<Instruction>& code) const override
	{
		Instruction ins;
		if constexpr(std::is_same_v<T, Vec2<float>>)
		{
			ins.opcode = OpCode::PUSH_CDATA_ON_STACK_VEC2;
			ins.vec2_value = value;
		}
		else if constexpr(std::is_same_v<T, Vec3<float>>)
		{
			ins.opcode = OpCode::PUSH_CDATA_ON_STACK_VEC3;
			ins.vec3_value = value;
		}
		else if constexpr(std::is_same_v<T, Matrix2<float>>)
		{
			ins.opcode = OpCode::PUSH_CDATA_ON_STACK_MATRIX2x2;
			ins.mat2x2_value = value;
		}
		else
		{
			ins.opcode = OpCode::PUSH_CDATA_ON_STACK_MATRIX3x3;
			ins.mat3x3_value = value;
		}
		code.push_back(ins);
	}
	// Native code: the constructor built-in over literal components, which folds to a constant vector.
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override
	{
		Reference<VMFunction> ctor;
		float components[9];
		int n;
		if constexpr(std::is_same_v<T, Vec2<float>>)
		{
			ctor = new vec2_TYPE_VEC2_TYPE_REAL_TYPE_REAL_VMFunction();
			components[0] = value.x;
			components[1] = value.y;
			n = 2;
		}
		else if constexpr(std::is_same_v<T, Vec3<float>>)
		{
			ctor = new vec3_TYPE_VEC3_TYPE_REAL_TYPE_REAL_TYPE_REAL_VMFunction();
			components[0] = value.x;
			components[1] = value.y;
			components[2] = value.z;
			n = 3;
		}
		else
		{
			if constexpr(std::is_same_v<T, Matrix2<float>>)
			{
				ctor = new mat2x2_TYPE_MATRIX2x2_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_VMFunction();
				n = 4;
			}
			else
			{
				ctor =
				    new mat3x3_TYPE_MATRIX3x3_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_VMFunction();
				n = 9;
			}
			// Copied in the storage order of e, so the constructor receives its arguments in that
			// same order.
			for(int i = 0; i < n; ++i)
				components[i] = value.e[i];
		}
		// A Vec3 of 1, 2, 3 gives three literal children, 1, 2 and 3, under the vec3 constructor.
		// Just the first n of the nine slots have been set, so the loop must stop at n.
		for(int i = 0; i < n; ++i)
			ctor->children.push_back(new constantr_VMFunction(components[i]));
		return ctor->emitLLVMCode(params);
	}

	T value;
};

} // namespace Lang
