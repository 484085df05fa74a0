#pragma once

#include "lang/DefinitionKey.h"
#include "lang/FunctionSignature.h"
#include "lang/Instruction.h"
#include "utils/RefCounted.h"
#include "utils/Reference.h"

#include <map>
#include <string>
#include <vector>

namespace llvm
{
class Value;
class Function;
class FunctionType;
class Module;
class LLVMContext;
class Type;
class VectorType;
class PointerType;
} // namespace llvm

namespace Lang
{

struct EmitLLVMCodeParams; // native code generation state, defined with the LLVM back end
class VMFunction;

using ExternalFunctionMap = std::map<FunctionSignature, llvm::Function*>;
using FunctionMap = std::map<FunctionSignature, Reference<VMFunction>>;

// Abstract node of a function tree: a definition, a call, an argument reference, a literal or a built-in.
// Children are the operands in argument order and are never null. Nodes are made by the builder, walked by
// VM::build and emitted by the two back ends; nothing rewrites a tree once built.
class VMFunction : public RefCounted
{
public:
	VMFunction() = default;
	~VMFunction() override;

	virtual Reference<VMFunction> clone() const = 0;
	virtual Type returnType() const = 0;
	virtual FunctionSignature getSig() const = 0;
	// Bytecode of the node itself, after its operands.
	virtual void doEmitInstructions(std::vector<Instruction>& code) const = 0;
	// Operands in order, then doEmitInstructions; leaves the node's value on the value stack.
	virtual void emitInstructions(std::vector<Instruction>& code) const;
	virtual bool subtreeIsConstant() const;
	virtual void doOptimise(FunctionMap& functions);
	// Diagnostic dump to standard output, two spaces of indentation per depth.
	virtual void print(uint32_t depth) const;
	virtual std::string getName() const;
	// Native code of the node at the builder's insertion point; its value.
	virtual llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const = 0;
	// Definitions build their internal function and entry wrapper and return the wrapper; others null.
	virtual llvm::Function* buildLLVMFunction(llvm::Module* module, ExternalFunctionMap& external_functions,
	                                          llvm::LLVMContext* context) const;
	// Collects the definitions a tree calls: needed gets every target, pending those not yet visited.
	virtual void doCompileNeededTraversal(DefinitionSet& needed, DefinitionSet& pending, DefinitionSet& visited);
	virtual bool isFunctionDef() const { return false; }
	virtual bool isFunctionCall() const { return false; }
	virtual bool isArg() const { return false; }
	virtual int getArgNum() const { return 0; }
	virtual Reference<VMFunction> getBody() { return Reference<VMFunction>(); }

	// Native type helpers (defined with the LLVM back end).
	static llvm::Type* llvmVecType(Type t, llvm::LLVMContext& context);
	static llvm::Type* llvmType(Type t, llvm::LLVMContext& context);
	static bool isBasicLLVMType(Type t) { return t == TYPE_REAL || t == TYPE_INT || t == TYPE_BOOL; }
	static llvm::Type* llvmPtrType(Type t, llvm::LLVMContext& context);
	static llvm::Type* llvmTypeOrPtrType(Type t, llvm::LLVMContext& context);
	static llvm::FunctionType* llvmInternalFunctionType(const std::vector<Type>& arg_types, Type return_type,
	                                                    llvm::LLVMContext& context);
	static llvm::FunctionType* llvmExternalFunctionType(bool pass_state, const std::vector<Type>& arg_types,
	                                                    Type return_type, llvm::LLVMContext& context);

	std::vector<Reference<VMFunction>> children;
};

// One function definition: declared return type, signature and body (the body is not a child).
class functionDef_VMFunction final : public VMFunction
{
public:
	functionDef_VMFunction(Type return_type_, const FunctionSignature& sig_, const Reference<VMFunction>& body_,
	                       int32_t redefinition_ = 0);
	~functionDef_VMFunction() override;

	Reference<VMFunction> clone() const override;
	Type returnType() const override { return return_type; }
	FunctionSignature getSig() const override { return sig; }
	void doEmitInstructions(std::vector<Instruction>&) const override {}
	// The body, then RETURN dropping the argument bytes.
	void emitInstructions(std::vector<Instruction>& code) const override;
	void print(uint32_t depth) const override;
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;
	llvm::Function* buildLLVMFunction(llvm::Module* module, ExternalFunctionMap& external_functions,
	                                  llvm::LLVMContext* context) const override;
	void doCompileNeededTraversal(DefinitionSet& needed, DefinitionSet& pending, DefinitionSet& visited) override;
	bool isFunctionDef() const override { return true; }
	Reference<VMFunction> getBody() override { return body; }

	// 0 for the first definition of this signature in its builder, 1 for the next, ...
	int32_t getRedefinitionIndex() const { return redefinition; }
	DefinitionKey getKey() const { return DefinitionKey{sig, redefinition}; }
	// Unique name of this definition in generated code: the signature text, plus "#n" for a redefinition n > 0.
	std::string codegenName() const;
	const Reference<VMFunction>& getBodyRef() const { return body; }

private:
	Type return_type;
	FunctionSignature sig;
	Reference<VMFunction> body;
	int32_t redefinition;
};

// A call of a defined (or declared) function, bound by signature and redefinition index.
class internalFunctionCall_VMFunction final : public VMFunction
{
public:
	// target_redefinition_ < 0: bound to a declaration without a definition.
	internalFunctionCall_VMFunction(Type return_type_, const FunctionSignature& target_sig_,
	                                int32_t target_redefinition_ = 0);
	~internalFunctionCall_VMFunction() override;

	Reference<VMFunction> clone() const override;
	Type returnType() const override { return return_type; }
	FunctionSignature getSig() const override { return target_sig; }
	void doEmitInstructions(std::vector<Instruction>&) const override {}
	// Arguments last to first, one POP_TO_ARG_STACK per parameter, then CALL.
	void emitInstructions(std::vector<Instruction>& code) const override;
	bool subtreeIsConstant() const override { return false; }
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;
	void doCompileNeededTraversal(DefinitionSet& needed, DefinitionSet& pending, DefinitionSet& visited) override;
	bool isFunctionCall() const override { return true; }

	int32_t getTargetRedefinition() const { return target_redefinition; }
	DefinitionKey getTargetKey() const { return DefinitionKey{target_sig, target_redefinition}; }
	// codegenName() of the bound definition.
	std::string targetCodegenName() const;

private:
	Type return_type;
	FunctionSignature target_sig;
	int32_t target_redefinition;
};

// if(bool, T, T): only the chosen branch is evaluated.
class if_VMFunction final : public VMFunction
{
public:
	explicit if_VMFunction(Type t_)
	    : t(t_)
	{
	}
	Reference<VMFunction> clone() const override { return new if_VMFunction(t); }
	Type returnType() const override { return t; }
	FunctionSignature getSig() const override { return FunctionSignature("if", {TYPE_BOOL, t, t}); }
	void doEmitInstructions(std::vector<Instruction>&) const override {}
	void emitInstructions(std::vector<Instruction>& code) const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;

private:
	Type t;
};

// A reference to a parameter: its type, argument-stack offset (negative) and index.
class arg_VMFunction final : public VMFunction
{
public:
	arg_VMFunction(Type type_, int32_t offset_, uint32_t index_)
	    : type(type_)
	    , offset(offset_)
	    , index(index_)
	{
	}
	Reference<VMFunction> clone() const override { return new arg_VMFunction(type, offset, index); }
	Type returnType() const override { return type; }
	FunctionSignature getSig() const override { return FunctionSignature("arg", {}); }
	void doEmitInstructions(std::vector<Instruction>& code) const override;
	bool subtreeIsConstant() const override { return false; }
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;
	bool isArg() const override { return true; }
	int getArgNum() const override { return (int)index; }

	int32_t getOffset() const { return offset; }

private:
	Type type;
	int32_t offset;
	uint32_t index;
};

class constantr_VMFunction final : public VMFunction
{
public:
	explicit constantr_VMFunction(float value_)
	    : value(value_)
	{
	}
	Reference<VMFunction> clone() const override { return new constantr_VMFunction(value); }
	Type returnType() const override { return TYPE_REAL; }
	FunctionSignature getSig() const override { return FunctionSignature("__constant", {}); }
	void doEmitInstructions(std::vector<Instruction>& code) const override;
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;

	float value;
};

class constanti_VMFunction final : public VMFunction
{
public:
	explicit constanti_VMFunction(int32_t value_)
	    : value(value_)
	{
	}
	Reference<VMFunction> clone() const override { return new constanti_VMFunction(value); }
	Type returnType() const override { return TYPE_INT; }
	FunctionSignature getSig() const override { return FunctionSignature("__constant", {}); }
	void doEmitInstructions(std::vector<Instruction>& code) const override;
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;

	int32_t value;
};

class constantb_VMFunction final : public VMFunction
{
public:
	explicit constantb_VMFunction(bool value_)
	    : value(value_)
	{
	}
	Reference<VMFunction> clone() const override { return new constantb_VMFunction(value); }
	Type returnType() const override { return TYPE_BOOL; }
	FunctionSignature getSig() const override { return FunctionSignature("__constant", {}); }
	void doEmitInstructions(std::vector<Instruction>& code) const override;
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;

	bool value;
};

// print(T): writes the value as console lines and yields it.
class print_VMFunction final : public VMFunction
{
public:
	explicit print_VMFunction(Type t_)
	    : t(t_)
	{
	}
	Reference<VMFunction> clone() const override { return new print_VMFunction(t); }
	Type returnType() const override { return t; }
	FunctionSignature getSig() const override { return FunctionSignature("print", {t}); }
	void doEmitInstructions(std::vector<Instruction>& code) const override;
	bool subtreeIsConstant() const override { return false; }
	std::string getName() const override;
	llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;

	Type getPrintedType() const { return t; }

private:
	Type t;
};

// The six host-data built-ins: values read from the host context of the evaluation in progress.
#define TAVRIN_LANG_HOST_NODE(CLASS, NAME, RET, ...)                                                                   \
	class CLASS : public VMFunction                                                                                    \
	{                                                                                                                  \
	public:                                                                                                            \
		Reference<VMFunction> clone() const override { return new CLASS(); }                                           \
		Type returnType() const override { return RET; }                                                               \
		FunctionSignature getSig() const override { return FunctionSignature(NAME, {__VA_ARGS__}); }                   \
		void doEmitInstructions(std::vector<Instruction>& code) const override;                                        \
		bool subtreeIsConstant() const override { return false; }                                                      \
		llvm::Value* emitLLVMCode(const EmitLLVMCodeParams& params) const override;                                    \
	};

TAVRIN_LANG_HOST_NODE(sample2DTextureVec3_VMFunction, "sample2DTextureVec3", TYPE_VEC3, TYPE_INT, TYPE_VEC2)
TAVRIN_LANG_HOST_NODE(getTexCoords_VMFunction, "getTexCoords", TYPE_VEC2, TYPE_INT)
TAVRIN_LANG_HOST_NODE(normalWS_VMFunction, "normalWS", TYPE_VEC3)
TAVRIN_LANG_HOST_NODE(thetaMin_VMFunction, "minCosTheta", TYPE_REAL)
TAVRIN_LANG_HOST_NODE(thetaMax_VMFunction, "maxCosTheta", TYPE_REAL)
TAVRIN_LANG_HOST_NODE(posOS_VMFunction, "posOS", TYPE_VEC3)
#undef TAVRIN_LANG_HOST_NODE

} // namespace Lang
