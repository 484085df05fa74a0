// Placeholders for the native back end until it lands: no native code, every use_jit build refused.
#include "lang/BuiltinFunctions.h"
#include "lang/NativeBuild.h"
#include "lang/VMFunction.h"
#include "lang/VMInternalExcep.h"

namespace Lang
{

// Defines the same function as LLVMNativeBuild.cpp, so a program can link just one of the two. It
// throws instead of returning null, which leaves the caller no build object to go on with.
std::unique_ptr<NativeBuild> createNativeBuild(VMInstructionBuilder&, bool)
{
	throw VMInternalExcep("Native code generation is not available in this build.");
}

llvm::Value* emitBuiltinLLVMCode(BuiltinId, const VMFunction&, const EmitLLVMCodeParams&)
{
	return nullptr;
}

llvm::Function* functionDef_VMFunction::buildLLVMFunction(llvm::Module*, ExternalFunctionMap&, llvm::LLVMContext*) const
{
	return nullptr;
}

// Gives one node class the definition its virtual emitLLVMCode needs to link. The null result
// means that no code was emitted and must not be used as an LLVM value.
#define TAVRIN_LANG_STUB(CLASS)                                                                                        \
	llvm::Value* CLASS::emitLLVMCode(const EmitLLVMCodeParams&) const                                                  \
	{                                                                                                                  \
		return nullptr;                                                                                                \
	}
// A node class that only declares emitLLVMCode needs an entry here; pushCData_VMFunction has none
// because its body is in the class.
TAVRIN_LANG_STUB(functionDef_VMFunction)
TAVRIN_LANG_STUB(internalFunctionCall_VMFunction)
TAVRIN_LANG_STUB(if_VMFunction)
TAVRIN_LANG_STUB(arg_VMFunction)
TAVRIN_LANG_STUB(constantr_VMFunction)
TAVRIN_LANG_STUB(constanti_VMFunction)
TAVRIN_LANG_STUB(constantb_VMFunction)
TAVRIN_LANG_STUB(print_VMFunction)
TAVRIN_LANG_STUB(sample2DTextureVec3_VMFunction)
TAVRIN_LANG_STUB(getTexCoords_VMFunction)
TAVRIN_LANG_STUB(normalWS_VMFunction)
TAVRIN_LANG_STUB(thetaMin_VMFunction)
TAVRIN_LANG_STUB(thetaMax_VMFunction)
TAVRIN_LANG_STUB(posOS_VMFunction)
#undef TAVRIN_LANG_STUB

} // namespace Lang
