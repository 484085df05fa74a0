// Native code of the function tree: the type mapping, the two native forms of every definition and the
// lowering of every node class onto LLVM IR.
#include "lang/BuiltinFunctions.h"
#include "lang/VMFunction.h"
#include "lang/llvm/EmitLLVMCodeParams.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Intrinsics.h>
#include <llvm/IR/Module.h>

#include <cassert>
#include <cstdint>
#include <limits>

namespace Lang
{

namespace
{
// Basic types travel by value in every form; the others go through pointers when calling host
// functions or entry wrappers.
bool isBasic(Type t)
{
	return VMFunction::isBasicLLVMType(t);
}

// Bools cross to and from C++ as zero-extended bytes.
void markBoolsZeroExt(llvm::Function* f, bool pass_state, const std::vector<Type>& arg_types, Type return_type)
{
	// With a state pointer in front, language arguments start at parameter 1: for (real, bool) the
	// bool is parameter 2. Without the attribute the bits above an i1 are unspecified, while C++
	// reads a bool from a whole byte.
	const unsigned first = pass_state ? 1 : 0;
	for(size_t i = 0; i < arg_types.size(); ++i)
		if(arg_types[i] == TYPE_BOOL)
			f->addParamAttr(first + (unsigned)i, llvm::Attribute::ZExt);
	if(return_type == TYPE_BOOL)
		f->addRetAttr(llvm::Attribute::ZExt);
}

// A 16-byte aligned stack slot in the function's entry block, so that the frame is fixed.
llvm::Value* entrySlot(const EmitLLVMCodeParams& params, llvm::Type* type)
{
	// The slot goes to the start of the entry block, not to the current insertion point. There it
	// dominates every use and is allocated once per call, even when the call that needs it sits in
	// a branch. A separate builder keeps the position of params.builder unchanged.
	llvm::BasicBlock& entry = params.function->getEntryBlock();
	llvm::IRBuilder<> b(&entry, entry.begin());
	llvm::AllocaInst* slot = b.CreateAlloca(type);
	// Must agree with the 16-byte aligned loads and stores made on the slot.
	slot->setAlignment(llvm::Align(16));
	return slot;
}

// Returns the function of that name, declaring it if it is absent. This makes the order of callers
// and definitions irrelevant: a call can declare a function whose body buildLLVMFunction adds
// later. The assert catches a name already present with another type.
llvm::Function* getOrInsert(llvm::Module* module, const std::string& name, llvm::FunctionType* type)
{
	llvm::Function* f = llvm::dyn_cast<llvm::Function>(module->getOrInsertFunction(name, type).getCallee());
	assert(f && f->getFunctionType() == type);
	f->setCallingConv(llvm::CallingConv::C);
	return f;
}

// A call of the host function host_name in the entry-wrapper form, declared in the module on first use
// under the calling node's signature.
llvm::Value* emitExternalLinkageCall(const VMFunction& node, bool pass_state, const std::string& host_name,
                                     const EmitLLVMCodeParams& params)
{
	llvm::LLVMContext& c = *params.context;
	// The signature carries the language's name, which can differ from the host symbol: mod on
	// reals is looked up under mod but declared as fmod.
	const FunctionSignature sig = node.getSig();
	const Type ret = node.returnType();

	llvm::Function* callee;
	const auto found = params.external_functions->find(sig);
	if(found != params.external_functions->end())
		callee = found->second;
	else
	{
		// The map is keyed by signature and the module by symbol, so a miss in the map does not
		// prove the symbol absent. Creating a second function with a taken name would make LLVM
		// rename it, and the new name would match no host function.
		callee = params.module->getFunction(host_name);
		if(!callee)
		{
			callee = llvm::Function::Create(VMFunction::llvmExternalFunctionType(pass_state, sig.param_types, ret, c),
			                                llvm::Function::ExternalLinkage, host_name, params.module);
			callee->setCallingConv(llvm::CallingConv::C);
			markBoolsZeroExt(callee, pass_state, sig.param_types, ret);
		}
		(*params.external_functions)[sig] = callee;
	}

	std::vector<llvm::Value*> args;
	// Forwards the state this function received as its own parameter 0, so errors end up in the
	// state of the running call.
	if(pass_state)
		args.push_back(params.function->getArg(0));
	for(size_t i = 0; i < node.children.size(); ++i)
	{
		llvm::Value* v = node.children[i]->emitLLVMCode(params);
		const Type t = sig.param_types[i];
		if(isBasic(t))
			args.push_back(v);
		else
		{
			// Each vector operand gets its own slot, so the operands of one call cannot overwrite
			// each other. The value is spilled because the host side takes a pointer to floats.
			llvm::Value* slot = entrySlot(params, VMFunction::llvmType(t, c));
			params.builder->CreateAlignedStore(v, slot, llvm::MaybeAlign(16));
			args.push_back(slot);
		}
	}
	// The result pointer goes last, in the order laid down by llvmExternalFunctionType.
	llvm::Value* result_slot = nullptr;
	if(!isBasic(ret))
	{
		result_slot = entrySlot(params, VMFunction::llvmType(ret, c));
		args.push_back(result_slot);
	}
	llvm::CallInst* call = params.builder->CreateCall(callee->getFunctionType(), callee, args);
	call->setCallingConv(llvm::CallingConv::C);
	// LLVM takes the passing rules from the call instruction, and CreateCall does not copy them
	// from the callee; without this line the zero extension of bools would be missing at the call.
	call->setAttributes(callee->getAttributes());
	if(isBasic(ret))
		return call;
	// Loading the result gives the parent node a plain value, the same as for any other node, so
	// no parent has to know that a pointer was involved.
	return params.builder->CreateAlignedLoad(VMFunction::llvmType(ret, c), result_slot, llvm::MaybeAlign(16));
}

// The overload is chosen by the return type alone, as in llvm.sqrt.f32, so this suits only
// intrinsics whose operands share that type. Operands are emitted left to right, unlike in the
// two-operand instructions of emitBuiltinLLVMCode.
llvm::Value* emitIntrinsicCall(const VMFunction& node, llvm::Intrinsic::ID intrinsic, const EmitLLVMCodeParams& params)
{
	llvm::Function* decl = llvm::Intrinsic::getDeclaration(params.module, intrinsic,
	                                                       {VMFunction::llvmType(node.returnType(), *params.context)});
	std::vector<llvm::Value*> args;
	for(const Reference<VMFunction>& child : node.children)
		args.push_back(child->emitLLVMCode(params));
	return params.builder->CreateCall(decl, args);
}

// x / 0 = 0, x % 0 = 0, INT_MIN / -1 = INT_MIN and INT_MIN % -1 = 0, without a trap: the divisor is made
// safe before the division and the special cases are chosen afterwards.
llvm::Value* emitIntDivision(bool modulo, llvm::Value* a, llvm::Value* b, llvm::IRBuilder<>& builder)
{
	llvm::Type* i32 = a->getType();
	llvm::Value* zero = llvm::ConstantInt::get(i32, 0);
	llvm::Value* one = llvm::ConstantInt::get(i32, 1);
	llvm::Value* is_zero = builder.CreateICmpEQ(b, zero);
	llvm::Value* is_minus_one = builder.CreateICmpEQ(b, llvm::ConstantInt::get(i32, (uint64_t)-1, true));
	llvm::Value* special = builder.CreateOr(is_zero, is_minus_one);
	// A select does not prevent the division from executing, so the divisor itself has to be
	// replaced. For 7 / 0 the code divides 7 by 1 and then discards the 7 in favour of 0.
	llvm::Value* safe_b = builder.CreateSelect(special, one, b);
	// One select covers both special divisors, since every remainder by -1 is 0 as well.
	if(modulo)
		return builder.CreateSelect(special, zero, builder.CreateSRem(a, safe_b));
	llvm::Value* q = builder.CreateSDiv(a, safe_b);
	// For -1 the quotient is 0 - a: 7 gives -7, and INT_MIN wraps to itself because the
	// subtraction carries no overflow flag.
	return builder.CreateSelect(is_zero, zero, builder.CreateSelect(is_minus_one, builder.CreateSub(zero, a), q));
}

// Toward zero; NaN and values outside the int range give INT_MIN (fptosi alone would be poison there).
llvm::Value* emitTruncateToInt(llvm::Value* x, llvm::IRBuilder<>& builder)
{
	llvm::Type* f32 = x->getType();
	llvm::Type* i32 = builder.getInt32Ty();
	// Both bounds are exact floats and excluded. -2147483904 is the next float below -2^31, so
	// -2^31 itself still passes; 2147483648 is 2^31, the first value too large. Ordered
	// comparisons are false for NaN, which therefore counts as out of range.
	llvm::Value* in_range = builder.CreateAnd(builder.CreateFCmpOGT(x, llvm::ConstantFP::get(f32, -2147483904.0)),
	                                          builder.CreateFCmpOLT(x, llvm::ConstantFP::get(f32, 2147483648.0)));
	// The conversion is emitted for every input, but select ignores the poison of the arm it does
	// not choose. So 3.7 gives 3, -3.7 gives -3 and 3e9 gives INT_MIN.
	return builder.CreateSelect(in_range, builder.CreateFPToSI(x, i32),
	                            llvm::ConstantInt::get(i32, (uint64_t)std::numeric_limits<int32_t>::min(), true));
}
} // namespace

// Type mapping.

llvm::Type* VMFunction::llvmVecType(Type t, llvm::LLVMContext& context)
{
	// vec2, vec3 and mat2x2 share one LLVM type, so IR types cannot tell them apart and the
	// language Type must be kept alongside. Lanes beyond the value's own floats are padding: after
	// a load from a host result they can hold anything, so nothing may depend on them. mat3x3 uses
	// 9 of its 16 lanes.
	switch(t)
	{
	case TYPE_VEC2:
	case TYPE_VEC3:
	case TYPE_MATRIX2x2:
		return llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 4);
	case TYPE_MATRIX3x3:
		return llvm::FixedVectorType::get(llvm::Type::getFloatTy(context), 16);
	default:
		return nullptr;
	}
}

// The by-value form. Types not listed here are left to llvmVecType, so a type without a native
// form gives null.
llvm::Type* VMFunction::llvmType(Type t, llvm::LLVMContext& context)
{
	switch(t)
	{
	case TYPE_REAL:
		return llvm::Type::getFloatTy(context);
	case TYPE_INT:
		return llvm::Type::getInt32Ty(context);
	case TYPE_BOOL:
		return llvm::Type::getInt1Ty(context);
	default:
		return llvmVecType(t, context);
	}
}

llvm::Type* VMFunction::llvmPtrType(Type t, llvm::LLVMContext& context)
{
	return llvm::PointerType::getUnqual(llvmType(t, context));
}

// The parameter form of host functions and entry wrappers: basic types by value, vectors and
// matrices by pointer.
llvm::Type* VMFunction::llvmTypeOrPtrType(Type t, llvm::LLVMContext& context)
{
	return isBasicLLVMType(t) ? llvmType(t, context) : llvm::PointerType::getUnqual(llvmVecType(t, context));
}

llvm::FunctionType* VMFunction::llvmInternalFunctionType(const std::vector<Type>& arg_types, Type return_type,
                                                         llvm::LLVMContext& context)
{
	// The state pointer comes first. A function from (vec3, real) to vec3 becomes <4 x float>
	// (i32*, <4 x float>, float).
	std::vector<llvm::Type*> params{llvm::Type::getInt32PtrTy(context)};
	for(Type t : arg_types)
		params.push_back(llvmType(t, context));
	return llvm::FunctionType::get(llvmType(return_type, context), params, false);
}

llvm::FunctionType* VMFunction::llvmExternalFunctionType(bool pass_state, const std::vector<Type>& arg_types,
                                                         Type return_type, llvm::LLVMContext& context)
{
	// The order is state, arguments, result pointer, and both emitExternalLinkageCall and
	// buildLLVMFunction index by it. With state, a function from (vec3, real) to vec3 becomes void
	// (i32*, <4 x float>*, float, <4 x float>*).
	std::vector<llvm::Type*> params;
	if(pass_state)
		params.push_back(llvm::Type::getInt32PtrTy(context));
	for(Type t : arg_types)
		params.push_back(llvmTypeOrPtrType(t, context));
	if(!isBasicLLVMType(return_type))
		params.push_back(llvm::PointerType::getUnqual(llvmVecType(return_type, context)));
	llvm::Type* result = isBasicLLVMType(return_type) ? llvmType(return_type, context) : llvm::Type::getVoidTy(context);
	return llvm::FunctionType::get(result, params, false);
}

// Definitions: "internal_<name>" takes and returns vectors by value, "external_<name>" (the entry wrapper)
// by 16-byte aligned pointers; each holds its own copy of the body.

llvm::Function* functionDef_VMFunction::buildLLVMFunction(llvm::Module* module, ExternalFunctionMap& external_functions,
                                                          llvm::LLVMContext* context) const
{
	llvm::LLVMContext& c = *context;
	const std::string name = codegenName();

	// Calls between definitions find this function by name alone, so codegenName here has to give
	// the same text as targetCodegenName in the call node.
	llvm::Function* internal =
	    getOrInsert(module, "internal_" + name, llvmInternalFunctionType(sig.param_types, return_type, c));
	{
		llvm::IRBuilder<> builder(llvm::BasicBlock::Create(c, "entry", internal));
		// The last field tells argument nodes that vector parameters arrive as values here; the
		// wrapper below passes false so that they are loaded through pointers.
		const EmitLLVMCodeParams params{&builder, module, internal, context, &external_functions, this, true};
		builder.CreateRet(body->emitLLVMCode(params));
	}

	llvm::Function* wrapper =
	    getOrInsert(module, "external_" + name, llvmExternalFunctionType(true, sig.param_types, return_type, c));
	// Only the wrapper is marked. The internal form is called from generated code, where both
	// sides agree on a plain i1.
	markBoolsZeroExt(wrapper, true, sig.param_types, return_type);
	{
		llvm::IRBuilder<> builder(llvm::BasicBlock::Create(c, "entry", wrapper));
		const EmitLLVMCodeParams params{&builder, module, wrapper, context, &external_functions, this, false};
		llvm::Value* v = body->emitLLVMCode(params);
		if(isBasicLLVMType(return_type))
			builder.CreateRet(v);
		else
		{
			// Parameter 0 is the state and the arguments follow, so with two arguments the result
			// pointer is parameter 3. The store comes after the whole body, so the result may
			// share storage with an argument.
			builder.CreateAlignedStore(v, wrapper->getArg((unsigned)sig.param_types.size() + 1), llvm::MaybeAlign(16));
			builder.CreateRetVoid();
		}
	}
	return wrapper;
}

// Emits the body at the current insertion point, in whichever function is being built; it creates
// no function and no call.
llvm::Value* functionDef_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return body->emitLLVMCode(params);
}

llvm::Value* internalFunctionCall_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	// Bound to one definition: its internal function, declared here when it is built later.
	llvm::Function* callee =
	    getOrInsert(params.module, "internal_" + targetCodegenName(),
	                llvmInternalFunctionType(target_sig.param_types, return_type, *params.context));
	// Arguments are passed by value even from inside an entry wrapper, because argument nodes
	// there have already loaded their vectors.
	std::vector<llvm::Value*> args{params.function->getArg(0)};
	for(const Reference<VMFunction>& child : children)
		args.push_back(child->emitLLVMCode(params));
	llvm::CallInst* call = params.builder->CreateCall(callee->getFunctionType(), callee, args);
	// Must match the convention set on the callee; in LLVM a mismatch makes the call undefined.
	call->setCallingConv(llvm::CallingConv::C);
	return call;
}

llvm::Value* if_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	llvm::LLVMContext& c = *params.context;
	llvm::IRBuilder<>& b = *params.builder;
	// Only the then block is attached now. The other two are inserted after the code before them
	// has been emitted, which keeps blocks created by nested ifs in reading order.
	llvm::BasicBlock* then_block = llvm::BasicBlock::Create(c, "then", params.function);
	llvm::BasicBlock* else_block = llvm::BasicBlock::Create(c, "else");
	llvm::BasicBlock* cont_block = llvm::BasicBlock::Create(c, "ifcont");

	// Real branches are used instead of a select, so only the chosen arm runs: a print in the
	// other arm prints nothing.
	b.CreateCondBr(children[0]->emitLLVMCode(params), then_block, else_block);

	b.SetInsertPoint(then_block);
	llvm::Value* then_value = children[1]->emitLLVMCode(params);
	b.CreateBr(cont_block);
	// The arm may have created blocks of its own: a nested if leaves the builder in its own ifcont
	// block. The phi must name the block that actually branches here, which need not be
	// then_block.
	llvm::BasicBlock* then_end = b.GetInsertBlock();

	else_block->insertInto(params.function);
	b.SetInsertPoint(else_block);
	llvm::Value* else_value = children[2]->emitLLVMCode(params);
	b.CreateBr(cont_block);
	llvm::BasicBlock* else_end = b.GetInsertBlock();

	cont_block->insertInto(params.function);
	b.SetInsertPoint(cont_block);
	// Both arms have to yield this type; the phi takes the value belonging to the branch that was
	// taken.
	llvm::PHINode* phi = b.CreatePHI(llvmType(t, c), 2, "iftmp");
	phi->addIncoming(then_value, then_end);
	phi->addIncoming(else_value, else_end);
	return phi;
}

llvm::Value* arg_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	// Parameter 0 is the state, so argument 0 of the language is parameter 1.
	llvm::Argument* param = params.function->getArg(index + 1);
	if(params.building_internal || isBasicLLVMType(type))
		return param;
	// The load is emitted at each use of the argument, in the block where that use stands.
	return params.builder->CreateAlignedLoad(llvmType(type, *params.context), param, llvm::MaybeAlign(16));
}

llvm::Value* constantr_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return llvm::ConstantFP::get(llvm::Type::getFloatTy(*params.context), value);
}

llvm::Value* constanti_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	// Sign-extended to 64 bits and flagged as signed, so -1 stays -1 when it is narrowed to i32.
	return llvm::ConstantInt::get(llvm::Type::getInt32Ty(*params.context), (uint64_t)(int64_t)value, true);
}

llvm::Value* constantb_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return llvm::ConstantInt::get(llvm::Type::getInt1Ty(*params.context), value ? 1 : 0);
}

llvm::Value* print_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	// The symbol is composed from the type name, so typeName must match the suffix of the host
	// function: vec3 leads to print_vec3.
	return emitExternalLinkageCall(*this, true, "print_" + typeName(t), params);
}

llvm::Value* sample2DTextureVec3_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return emitExternalLinkageCall(*this, true, "sample2DTextureVec3", params);
}

llvm::Value* getTexCoords_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return emitExternalLinkageCall(*this, true, "getTexCoords", params);
}

llvm::Value* normalWS_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return emitExternalLinkageCall(*this, true, "normalWS", params);
}

llvm::Value* thetaMin_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return emitExternalLinkageCall(*this, true, "minCosTheta", params);
}

llvm::Value* thetaMax_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return emitExternalLinkageCall(*this, true, "maxCosTheta", params);
}

llvm::Value* posOS_VMFunction::emitLLVMCode(const EmitLLVMCodeParams& params) const
{
	return emitExternalLinkageCall(*this, true, "posOS", params);
}

// The generated built-ins. Two-operand instructions and comparisons emit their second operand first.
llvm::Value* emitBuiltinLLVMCode(BuiltinId id, const VMFunction& node, const EmitLLVMCodeParams& params)
{
	llvm::IRBuilder<>& b = *params.builder;
	llvm::LLVMContext& c = *params.context;
	auto operand = [&](size_t i) { return node.children[i]->emitLLVMCode(params); };
	// Emission order is execution order for operands with side effects: in print(1) + print(2) the
	// 2 is printed first. Separate statements fix that order, which C++ leaves open for function
	// arguments, while make still receives the operands in source order, so x - y keeps its
	// meaning.
	auto binary = [&](auto make)
	{
		llvm::Value* second = operand(1);
		llvm::Value* first = operand(0);
		return make(first, second);
	};
	auto hostCall = [&](bool pass_state, const std::string& name)
	{ return emitExternalLinkageCall(node, pass_state, name, params); };
	// Puts operand i into lane i, which for matrices means row by row. The flag only decides
	// whether all operands are emitted before the first insert or alternate with the inserts; they
	// run left to right either way. Starting from zero leaves unfilled lanes at 0: vec2(1, 2)
	// becomes <1, 2, 0, 0>.
	auto construct = [&](bool arguments_first)
	{
		llvm::Type* type = VMFunction::llvmType(node.returnType(), c);
		llvm::Value* v = llvm::Constant::getNullValue(type);
		std::vector<llvm::Value*> values;
		if(arguments_first)
			for(size_t i = 0; i < node.children.size(); ++i)
				values.push_back(operand(i));
		for(size_t i = 0; i < node.children.size(); ++i)
			v = b.CreateInsertElement(v, arguments_first ? values[i] : operand(i), b.getInt32((uint32_t)i));
		return v;
	};
	auto element = [&]()
	{
		// The lane is the single digit in the built-in's name: e3 gives '3' - '0' = 3. This works
		// for lanes 0 to 9 only.
		const int lane = builtinInfo(id).name[1] - '0';
		return b.CreateExtractElement(operand(0), b.getInt32((uint32_t)lane));
	};

	using B = BuiltinId;
	using V = llvm::Value*;
	switch(id)
	{
	// The vector forms add all four lanes; the padding lanes are computed too, and their results
	// have no meaning.
	case B::add_TYPE_REAL_TYPE_REAL_TYPE_REAL:
	case B::add_TYPE_VEC2_TYPE_VEC2_TYPE_VEC2:
	case B::add_TYPE_VEC3_TYPE_VEC3_TYPE_VEC3:
		return binary([&](V x, V y) { return b.CreateFAdd(x, y); });
	case B::sub_TYPE_REAL_TYPE_REAL_TYPE_REAL:
	case B::sub_TYPE_VEC2_TYPE_VEC2_TYPE_VEC2:
	case B::sub_TYPE_VEC3_TYPE_VEC3_TYPE_VEC3:
		return binary([&](V x, V y) { return b.CreateFSub(x, y); });
	case B::mul_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFMul(x, y); });
	// Needs no guard like the integer form: a zero divisor gives an infinity or NaN.
	case B::div_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFDiv(x, y); });
	// Without overflow flags, int addition, subtraction and multiplication wrap: INT_MAX + 1 is
	// INT_MIN.
	case B::add_TYPE_INT_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateAdd(x, y); });
	case B::sub_TYPE_INT_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateSub(x, y); });
	case B::mul_TYPE_INT_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateMul(x, y); });
	case B::div_TYPE_INT_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return emitIntDivision(false, x, y, b); });
	case B::mod_TYPE_INT_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return emitIntDivision(true, x, y, b); });
	case B::mod_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return hostCall(false, "fmod");

	case B::sin_TYPE_REAL_TYPE_REAL:
		return emitIntrinsicCall(node, llvm::Intrinsic::sin, params);
	case B::cos_TYPE_REAL_TYPE_REAL:
		return emitIntrinsicCall(node, llvm::Intrinsic::cos, params);
	case B::sqrt_TYPE_REAL_TYPE_REAL:
		return emitIntrinsicCall(node, llvm::Intrinsic::sqrt, params);
	case B::pow_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return emitIntrinsicCall(node, llvm::Intrinsic::pow, params);
	// For these the language name doubles as the host symbol, so renaming one in the built-in
	// table also changes the symbol that is called.
	case B::asin_TYPE_REAL_TYPE_REAL:
	case B::acos_TYPE_REAL_TYPE_REAL:
	case B::tan_TYPE_REAL_TYPE_REAL:
	case B::atan_TYPE_REAL_TYPE_REAL:
	case B::exp_TYPE_REAL_TYPE_REAL:
	case B::log_TYPE_REAL_TYPE_REAL:
	case B::floor_TYPE_REAL_TYPE_REAL:
	case B::ceil_TYPE_REAL_TYPE_REAL:
		return hostCall(false, builtinInfo(id).name);
	// Both overloads are called abs in the language, so the symbols are spelled out to keep them
	// apart.
	case B::abs_TYPE_REAL_TYPE_REAL:
		return hostCall(false, "fabs");
	case B::abs_TYPE_INT_TYPE_INT:
		return hostCall(false, "abs");

	case B::truncateToInt_TYPE_INT_TYPE_REAL:
		return emitTruncateToInt(operand(0), b);
	// Rounds where a float lacks the digits: 16777217 becomes 16777216.
	case B::real_TYPE_REAL_TYPE_INT:
		return b.CreateSIToFP(operand(0), llvm::Type::getFloatTy(c));

	case B::vec2_TYPE_VEC2_TYPE_REAL_TYPE_REAL:
	case B::vec3_TYPE_VEC3_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return construct(true);
	case B::mat2x2_TYPE_MATRIX2x2_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL:
	case B::
	    mat3x3_TYPE_MATRIX3x3_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return construct(false);

	// Matrix elements count along the rows: e2 of a mat2x2 and e3 of a mat3x3 are both the first
	// element of the second row.
	case B::e0_TYPE_REAL_TYPE_VEC2:
	case B::e1_TYPE_REAL_TYPE_VEC2:
	case B::e0_TYPE_REAL_TYPE_VEC3:
	case B::e1_TYPE_REAL_TYPE_VEC3:
	case B::e2_TYPE_REAL_TYPE_VEC3:
	case B::e0_TYPE_REAL_TYPE_MATRIX2x2:
	case B::e1_TYPE_REAL_TYPE_MATRIX2x2:
	case B::e2_TYPE_REAL_TYPE_MATRIX2x2:
	case B::e3_TYPE_REAL_TYPE_MATRIX2x2:
	case B::e0_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e1_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e2_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e3_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e4_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e5_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e6_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e7_TYPE_REAL_TYPE_MATRIX3x3:
	case B::e8_TYPE_REAL_TYPE_MATRIX3x3:
		return element();

	// Matrix products go to the host, since a lane-wise multiply would not give them. The state is
	// passed although these functions ignore it, because it is part of their signature.
	case B::mul_TYPE_VEC2_TYPE_MATRIX2x2_TYPE_VEC2:
		return hostCall(true, "mul_mat2x2_vec2");
	case B::mul_TYPE_VEC3_TYPE_MATRIX3x3_TYPE_VEC3:
		return hostCall(true, "mul_mat3x3_vec3");
	case B::mul_TYPE_MATRIX2x2_TYPE_MATRIX2x2_TYPE_MATRIX2x2:
		return hostCall(true, "mul_mat2x2_mat2x2");
	case B::mul_TYPE_MATRIX3x3_TYPE_MATRIX3x3_TYPE_MATRIX3x3:
		return hostCall(true, "mul_mat3x3_mat3x3");
	case B::inverse_TYPE_MATRIX2x2_TYPE_MATRIX2x2:
		return hostCall(true, "inverse_mat2x2");
	case B::inverse_TYPE_MATRIX3x3_TYPE_MATRIX3x3:
		return hostCall(true, "inverse_mat3x3");
	case B::transpose_TYPE_MATRIX2x2_TYPE_MATRIX2x2:
		return hostCall(true, "transpose_mat2x2");
	case B::transpose_TYPE_MATRIX3x3_TYPE_MATRIX3x3:
		return hostCall(true, "transpose_mat3x3");

	case B::eq_TYPE_BOOL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFCmpOEQ(x, y); });
	case B::neq_TYPE_BOOL_TYPE_REAL_TYPE_REAL:
		// True when either side is NaN, as the bytecode's != is.
		return binary([&](V x, V y) { return b.CreateFCmpUNE(x, y); });
	// Ordered comparisons are false when either side is NaN, so x < y and x >= y can both be false
	// and neither may be rewritten as the negation of the other.
	case B::lt_TYPE_BOOL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFCmpOLT(x, y); });
	case B::lte_TYPE_BOOL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFCmpOLE(x, y); });
	case B::gt_TYPE_BOOL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFCmpOGT(x, y); });
	case B::gte_TYPE_BOOL_TYPE_REAL_TYPE_REAL:
		return binary([&](V x, V y) { return b.CreateFCmpOGE(x, y); });
	case B::eq_TYPE_BOOL_TYPE_INT_TYPE_INT:
	case B::eq_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL:
		return binary([&](V x, V y) { return b.CreateICmpEQ(x, y); });
	case B::neq_TYPE_BOOL_TYPE_INT_TYPE_INT:
	case B::neq_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL:
		return binary([&](V x, V y) { return b.CreateICmpNE(x, y); });
	// Signed predicates are required: an unsigned comparison would place -1 above 1.
	case B::lt_TYPE_BOOL_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateICmpSLT(x, y); });
	case B::lte_TYPE_BOOL_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateICmpSLE(x, y); });
	case B::gt_TYPE_BOOL_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateICmpSGT(x, y); });
	case B::gte_TYPE_BOOL_TYPE_INT_TYPE_INT:
		return binary([&](V x, V y) { return b.CreateICmpSGE(x, y); });

	case B::not_TYPE_BOOL_TYPE_BOOL:
		return b.CreateXor(operand(0), b.getTrue());
	// There is no short circuit: both operands are evaluated, so a print in either one runs
	// whatever the other gives.
	case B::and_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL:
		return binary([&](V x, V y) { return b.CreateAnd(x, y); });
	case B::or_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL:
		return binary([&](V x, V y) { return b.CreateOr(x, y); });
	case B::xor_TYPE_BOOL_TYPE_BOOL_TYPE_BOOL:
		return binary([&](V x, V y) { return b.CreateXor(x, y); });

	case B::noise_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL:
		return hostCall(true, "noise");
	case B::fbm_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_REAL_TYPE_INT:
		return hostCall(true, "fbm");
	}
	// Reached only by an id without a case. Leaving out a default label lets compilers warn when a
	// new enumerator is not handled.
	assert(false);
	return nullptr;
}

} // namespace Lang
