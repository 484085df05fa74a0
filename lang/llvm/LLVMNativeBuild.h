#pragma once

#include "lang/NativeBuild.h"

#include <memory>
#include <string>
#include <vector>

namespace llvm
{
class Module;
namespace orc
{
class JITDylib;
}
} // namespace llvm

namespace Lang
{

class VMFactory;

// The native half of one VM::build on the process's JIT: the build's module "TheModule" while functions are
// added, then its machine code in a code library of its own (every build defines the same names, such as
// "external_eval(vec3)"), linked against the host symbols. The library is removed with the build. The builder is
// used only while the build runs (up to finish), so it may go before the VM that keeps this build.
class LLVMNativeBuild final : public NativeBuild
{
public:
	LLVMNativeBuild(VMFactory& factory, VMInstructionBuilder& builder, bool verbose);
	~LLVMNativeBuild() override;

	void addFunction(const functionDef_VMFunction& def, CompiledFunction& compiled) override;
	void finish(const std::vector<CompiledFunction*>& entries, const std::vector<CompiledFunction*>& all, bool optimise,
	            bool verbose) override;

private:
	void optimiseModule(const std::vector<std::string>& entry_names, bool verbose);
	void* lookup(const std::string& name);

	VMFactory& factory;
	VMInstructionBuilder* builder; // null after finish
	std::unique_ptr<llvm::Module> module;
	llvm::orc::JITDylib* library;
};

} // namespace Lang
