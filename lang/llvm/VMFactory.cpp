/*
 * Owns the LLVM context and the JIT that native builds share. The constructor prepares LLVM and
 * the context; createExecutionEngine adds the JIT later and fills its main library with the host
 * symbols. Each build then takes a fresh library name and, after a failed lookup, collects the
 * text that the JIT's error reporter left in reported_error.
 */
#include "lang/llvm/VMFactory.h"

#include "lang/BuiltinMaths.h"
#include "lang/VMInternalExcep.h"
#include "lang/llvm/LazyFunctionCreator.h"
#include "utils/StringUtils.h"

#include <llvm/ExecutionEngine/JITSymbol.h>
#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/Mangling.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/Support/TargetSelect.h>

#include <new>

namespace Lang
{

VMFactory::VMFactory()
    : num_libraries(0)
{
	// Both registrations must come before the JIT is created, which looks up the host target and
	// needs its printer to emit object code.
	llvm::InitializeNativeTarget();
	llvm::InitializeNativeTargetAsmPrinter();
	thread_safe_context = std::make_unique<llvm::orc::ThreadSafeContext>(std::make_unique<llvm::LLVMContext>());
}

VMFactory::~VMFactory()
{
	// Members are destroyed in reverse order of declaration, which would release the context
	// first; the explicit resets make the JIT go before it.
	execution_engine.reset();
	thread_safe_context.reset();
}

llvm::LLVMContext* VMFactory::getContext()
{
	return thread_safe_context->getContext();
}

void VMFactory::createExecutionEngine()
{
	printLine("Creating execution engine...");
	try
	{
		auto jtmb = llvm::orc::JITTargetMachineBuilder::detectHost();
		if(!jtmb)
			throw VMInternalExcep("Failed to create JIT execution engine: " + llvm::toString(jtmb.takeError()));
		jtmb->setCodeGenOptLevel(llvm::CodeGenOpt::Default);
		// Compiles on the calling thread (no compile threads); no search of the process's own symbols.
		auto jit = llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(*jtmb)).create();
		if(!jit)
			throw VMInternalExcep("Failed to create JIT execution engine: " + llvm::toString(jit.takeError()));
		// Kept local until the host symbols are defined: if a step throws, hasExecutionEngine
		// stays false and the next build tries again. The reporter captures this, so the factory
		// must outlive the JIT.
		std::unique_ptr<llvm::orc::LLJIT> engine = std::move(*jit);

		// Errors found while materialising code arrive here; the build that asked reports them.
		engine->getExecutionSession().setErrorReporter([this](llvm::Error err)
		                                               { reported_error = llvm::toString(std::move(err)); });

		// The host symbols, by address, in the main library that every build's library links against.
		llvm::orc::MangleAndInterner mangle(engine->getExecutionSession(), engine->getDataLayout());
		// Keys carry the platform's symbol prefix, such as the leading underscore on macOS;
		// without it the linker would not match them.
		llvm::orc::SymbolMap symbols;
		for(const std::string& name : resolverNames())
			symbols[mangle(name)] =
			    llvm::JITEvaluatedSymbol(llvm::pointerToJITTargetAddress(lazyFunctionCreator(name)),
			                             llvm::JITSymbolFlags::Exported | llvm::JITSymbolFlags::Callable);
		if(llvm::Error err = engine->getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(symbols))))
			throw VMInternalExcep("Failed to create JIT execution engine: " + llvm::toString(std::move(err)));
		execution_engine = std::move(engine);
	}
	catch(const std::bad_alloc&)
	{
		throw VMInternalExcep("Bad alloc while creating execution engine.");
	}
	printLine("Done Creating execution engine.");
}

llvm::orc::LLJIT& VMFactory::getExecutionEngine()
{
	return *execution_engine;
}

std::string VMFactory::newLibraryName()
{
	// Incremented first, so numbering starts at 1. Numbers are not reused, since a session refuses
	// two libraries of one name.
	return "shader_" + ::toString((unsigned long long)++num_libraries);
}

std::string VMFactory::takeReportedError()
{
	std::string e;
	e.swap(reported_error);
	return e;
}

VMFactory& getVMFactory()
{
	if(!VMFactory::instance)
		throw VMInternalExcep("No native code generator: the VMFactory has not been created.");
	return *VMFactory::instance;
}

} // namespace Lang
