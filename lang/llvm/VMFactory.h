#pragma once

#include "utils/Singleton.h"

#include <cstdint>
#include <memory>
#include <string>

namespace llvm
{
class LLVMContext;
namespace orc
{
class LLJIT;
class ThreadSafeContext;
} // namespace orc
} // namespace llvm

namespace Lang
{

// The process's native code generator: the LLVM context every build's module is made in and the one JIT.
// The render driver creates it before any shader is built and deletes it after the last program that
// holds native code. Used by one thread at a time (the scene-loading thread); the machine code it makes is
// then shared read-only by all render threads.
class VMFactory final : public Singleton<VMFactory>
{
public:
	// Registers the native target with LLVM and creates the context; the JIT is made on first use.
	VMFactory();
	// Deletes the JIT (and all machine code), then the context.
	~VMFactory() override;

	bool hasExecutionEngine() const { return execution_engine != nullptr; }
	// Creates the JIT and defines every host symbol of the resolver in it; prints "Creating execution
	// engine..." and "Done Creating execution engine.". Failures are VMInternalExcep.
	void createExecutionEngine();
	// The JIT; createExecutionEngine must have run.
	llvm::orc::LLJIT& getExecutionEngine();

	llvm::orc::ThreadSafeContext& getThreadSafeContext() { return *thread_safe_context; }
	llvm::LLVMContext* getContext();

	// A name for the code library of the next build ("shader_1", "shader_2", ...).
	std::string newLibraryName();

	// The text of the last error the JIT reported asynchronously (empty when none); clears it.
	std::string takeReportedError();

private:
	std::unique_ptr<llvm::orc::LLJIT> execution_engine;
	std::unique_ptr<llvm::orc::ThreadSafeContext> thread_safe_context;
	uint64_t num_libraries;
	std::string reported_error;
};

// The process's factory; VMInternalExcep when none has been created.
VMFactory& getVMFactory();

} // namespace Lang
