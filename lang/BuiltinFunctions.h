#pragma once

#include "lang/VMFunction.h"

#include <cstdint>
#include <vector>

namespace Lang
{

// Identifiers of the 80 generated built-ins, in registration order.
enum class BuiltinId : int32_t
{
#define TAVRIN_LANG_BUILTIN(ID, NAME, RET, ...) ID,
#include "lang/BuiltinList.h"
#undef TAVRIN_LANG_BUILTIN
};

constexpr int32_t NUM_GENERATED_BUILTINS = 80;

// Catalogue entry of a generated built-in: its name, result type, argument types and bytecode handler.
struct BuiltinInfo
{
	const char* name;
	Type return_type;
	std::vector<Type> param_types;
	PredefinedOp handler;
};

const BuiltinInfo& builtinInfo(BuiltinId id);

// Native code of a generated built-in node over its children (defined with the LLVM back end).
llvm::Value* emitBuiltinLLVMCode(BuiltinId id, const VMFunction& node, const EmitLLVMCodeParams& params);

// Node class of one generated built-in; no fields of its own, children are the arguments.
template <BuiltinId ID>
class GeneratedBuiltin_VMFunction final : public VMFunction
{
public:
	static constexpr BuiltinId id = ID;

	Reference<VMFunction> clone() const override { return new GeneratedBuiltin_VMFunction(); }
	Type returnType() const override { return builtinInfo(ID).return_type; }
	FunctionSignature getSig() const override
	{
		const BuiltinInfo& info = builtinInfo(ID);
		return FunctionSignature(info.name, info.param_types);
	}
	void doEmitInstructions(std::vector<Instruction>& code) const override
	{
		Instruction ins;
		ins.opcode = OpCode::EXECUTE_PREDEFINED_OP;
		ins.predefined_op = builtinInfo(ID).handler;
		code.push_back(ins);
	}
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override
	{
		return emitBuiltinLLVMCode(ID, *this, params);
	}
};

#define TAVRIN_LANG_BUILTIN(ID, NAME, RET, ...) using ID##_VMFunction = GeneratedBuiltin_VMFunction<BuiltinId::ID>;
#include "lang/BuiltinList.h"
#undef TAVRIN_LANG_BUILTIN

// A new prototype node of a generated built-in.
Reference<VMFunction> makeGeneratedBuiltin(BuiltinId id);

} // namespace Lang
