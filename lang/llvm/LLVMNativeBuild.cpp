/*
 * Turns the functions of one build into machine code with LLVM. Functions are emitted one by one
 * into a private module; finish then verifies it, optionally optimises it, hands it to the shared
 * JIT under a new library and writes the resulting addresses into the CompiledFunction objects.
 * The module lives in the factory's LLVM context and moves to the JIT in finish, so addFunction
 * calls must come before finish, which runs once.
 */
#include "lang/llvm/LLVMNativeBuild.h"

#include "lang/BuiltinMaths.h"
#include "lang/CompiledFunction.h"
#include "lang/VMFunction.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/VMInternalExcep.h"
#include "lang/llvm/LazyFunctionCreator.h"
#include "lang/llvm/VMFactory.h"

#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Transforms/IPO.h>
#include <llvm/Transforms/Scalar.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Utils.h>

#include <cassert>
#include <map>
#include <set>

namespace Lang
{

std::unique_ptr<NativeBuild> createNativeBuild(VMInstructionBuilder& builder, bool verbose)
{
	return std::make_unique<LLVMNativeBuild>(getVMFactory(), builder, verbose);
}

LLVMNativeBuild::LLVMNativeBuild(VMFactory& factory_, VMInstructionBuilder& builder_, bool)
    : factory(factory_)
    , builder(&builder_)
    , module(std::make_unique<llvm::Module>("TheModule", *factory_.getContext()))
    , library(nullptr)
{
	// Host declarations belong to one module: forget those of an earlier build of this builder.
	builder->external_functions.clear();
}

LLVMNativeBuild::~LLVMNativeBuild()
{
	// Null when finish did not get as far as creating the library. An llvm::Error has to be
	// consumed, and a destructor has no caller to hand it to. After the removal, jit_address
	// values taken from this library dangle.
	if(library)
		llvm::consumeError(factory.getExecutionEngine().getExecutionSession().removeJITDylib(*library));
}

void LLVMNativeBuild::addFunction(const functionDef_VMFunction& def, CompiledFunction& compiled)
{
	assert(builder);
	compiled.llvm_func = def.buildLLVMFunction(module.get(), builder->external_functions, factory.getContext());
}

void LLVMNativeBuild::optimiseModule(const std::vector<std::string>& entry_names, bool verbose)
{
	llvm::legacy::FunctionPassManager function_passes(module.get());
	function_passes.add(llvm::createReassociatePass());
	function_passes.add(llvm::createGVNPass());
	function_passes.add(llvm::createCFGSimplificationPass());
	function_passes.add(llvm::createPromoteMemoryToRegisterPass());
	// Run before and after the module passes, because inlining exposes repeated expressions and
	// branches that the first round could not see.
	auto runFunctionPasses = [&]
	{
		function_passes.doInitialization();
		for(llvm::Function& f : *module)
			if(!f.isDeclaration())
				function_passes.run(f);
		function_passes.doFinalization();
	};

	runFunctionPasses();

	const std::set<std::string> keep(entry_names.begin(), entry_names.end());
	llvm::legacy::PassManager module_passes;
	module_passes.add(llvm::createFunctionInliningPass());
	// Functions outside keep get local linkage, which lets the next pass delete those without
	// callers; a helper inlined into its only caller disappears this way. The lambda copies keep
	// because the pass holds on to its predicate.
	module_passes.add(llvm::createInternalizePass([keep](const llvm::GlobalValue& gv)
	                                              { return keep.count(gv.getName().str()) != 0; }));
	module_passes.add(llvm::createGlobalDCEPass());
	if(verbose)
		printLine("Optimising module... ");
	const bool changed = module_passes.run(*module);
	if(verbose)
		printLine(std::string("Done. (changed = ") + (changed ? "true" : "false") + ")");

	runFunctionPasses();
}

void* LLVMNativeBuild::lookup(const std::string& name)
{
	auto symbol = factory.getExecutionEngine().lookup(*library, name);
	if(symbol)
		return llvm::jitTargetAddressToPointer<void*>(symbol->getAddress());

	// A name the resolver does not know, found while linking, is reported by name.
	std::string message, missing;
	llvm::handleAllErrors(
	    symbol.takeError(),
	    [&](const llvm::orc::SymbolsNotFound& e)
	    {
		    if(!e.getSymbols().empty())
			    missing = (*e.getSymbols().front()).str();
	    },
	    [&](const llvm::ErrorInfoBase& e) { message = e.message(); });
	// When linking fails during compilation, the lookup may get only a general failure while the
	// unresolved name goes to the session's error reporter. Taking the text also clears it, so a
	// later build does not show it as its own.
	const std::string reported = factory.takeReportedError();
	const std::string tag = "Symbols not found: [ ";
	const size_t at = reported.find(tag);
	if(missing.empty() && at != std::string::npos)
	{
		// For "Symbols not found: [ foo ]" the tag starts at 0 and is 21 long, so from is 21, the
		// next delimiter is at 24 and the result is "foo". Of several names, the first is taken.
		const size_t from = at + tag.size();
		missing = reported.substr(from, reported.find_first_of(", ]", from) - from);
	}
	if(!missing.empty())
		throw VMInternalExcep("Tried to lazy link function '" + missing + "'.");
	throw VMInternalExcep("JIT compilation failed: " + message + (reported.empty() ? "" : " (" + reported + ")"));
}

void LLVMNativeBuild::finish(const std::vector<CompiledFunction*>& entries, const std::vector<CompiledFunction*>& all,
                             bool optimise, bool verbose)
{
	assert(builder);
	// The table names functions of this module, which the JIT takes now: the builder is done with it.
	struct ForgetBuilder
	{
		VMInstructionBuilder*& builder;
		// Runs on every exit from here on, exceptions included, so the builder keeps no pointers
		// into a module that has moved or gone.
		~ForgetBuilder()
		{
			builder->external_functions.clear();
			builder = nullptr;
		}
	} forget{builder};

	if(!factory.hasExecutionEngine())
		factory.createExecutionEngine();
	llvm::orc::LLJIT& jit = factory.getExecutionEngine();
	// Set before verification and the passes, so that they work with the type sizes and alignments
	// the JIT will generate code for.
	module->setDataLayout(jit.getDataLayout());
	module->setTargetTriple(jit.getTargetTriple().str());

	std::string verifier_text;
	llvm::raw_string_ostream verifier_stream(verifier_text);
	if(llvm::verifyModule(*module, &verifier_stream))
		throw VMInternalExcep("Module verification found errors: " + verifier_stream.str());

	std::vector<std::string> entry_names;
	for(const CompiledFunction* f : entries)
	{
		if(!f->llvm_func)
			throw VMInternalExcep("compiled_functions[entry_point_function_sigs[i]]->llvm_func == NULL");
		entry_names.push_back(f->llvm_func->getName().str());
	}
	// The wrapper names, taken before optimisation may delete the wrappers nothing calls.
	std::map<CompiledFunction*, std::string> wrapper_names;
	for(CompiledFunction* f : all)
	{
		if(f->llvm_func)
			wrapper_names[f] = f->llvm_func->getName().str();
		// Cleared because optimisation may delete the llvm::Function and the module leaves this
		// object below; from here on the name is the link.
		f->llvm_func = nullptr;
	}

	if(optimise)
		optimiseModule(entry_names, verbose);
	if(verbose)
	{
		module->print(llvm::outs(), nullptr);
		llvm::outs().flush();
	}

	// Every name the module leaves to the linker must be one the resolver knows.
	std::vector<std::string> exported;
	for(const llvm::Function& f : *module)
	{
		// Intrinsics are lowered by the code generator instead of being linked by name. For other
		// declarations the resolver is called for its exception alone; linking finds the address
		// through the main library.
		if(f.isIntrinsic())
			continue;
		if(f.isDeclaration())
			lazyFunctionCreator(f.getName().str());
		else if(!f.hasLocalLinkage())
			exported.push_back(f.getName().str());
	}

	auto created = jit.createJITDylib(factory.newLibraryName());
	if(!created)
		throw VMInternalExcep("JIT compilation failed: " + llvm::toString(created.takeError()));
	// Stored before the module is added, so that after a failure further down the destructor still
	// has a library to remove.
	library = &*created;
	library->addToLinkOrder(jit.getMainJITDylib()); // the host symbols
	if(llvm::Error err =
	       jit.addIRModule(*library, llvm::orc::ThreadSafeModule(std::move(module), factory.getThreadSafeContext())))
		throw VMInternalExcep("JIT compilation failed: " + llvm::toString(std::move(err)));

	// All machine code is made now, on this thread: the first lookup compiles the whole module.
	std::map<std::string, void*> addresses;
	for(const std::string& name : exported)
		addresses[name] = lookup(name);
	for(const auto& [f, name] : wrapper_names)
	{
		const auto a = addresses.find(name);
		// Wrappers that were deleted or made local have no exported symbol and get null. Functions
		// that had no llvm_func are not in the map and keep their jit_address.
		f->jit_address = a == addresses.end() ? nullptr : a->second;
	}
}

} // namespace Lang
