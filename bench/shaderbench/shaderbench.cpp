// Prints one line: shaderbench jit_evals_per_s=<float> vm_evals_per_s=<float> compile_ms=<float>
// The shader is texture-like (noise, a few arithmetic nodes and library calls, a vec3 result) and runs on one
// thread through the native entry and through the bytecode machine; compile_ms is the mean time of one build
// of the standard library plus the shader with native code, after the engine has been made.
// Usage: shaderbench [library folder]
#include "graphics/PerlinNoise.h"
#include "lang/VM.h"
#include "lang/VMExcep.h"
#include "lang/VMInstructionBuilder.h"
#include "lang/VMStateExcep.h"
#include "lang/llvm/HostFunctions.h"
#include "lang/llvm/VMFactory.h"
#include "lang/state/VMState.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace
{
// Marble: a sine band pattern perturbed by noise, mapped through smoothstep onto two colours.
const char* SHADER =
    "def eval(vec3 p) vec3 :\n"
    "\tlerp(vec3(0.9, 0.85, 0.8), vec3(0.3, 0.25, 0.2),\n"
    "\t     smoothstep(-0.3, 0.3, sin(e0(p) * 8.0 + 4.0 * noise(e0(p) * 4.0, e1(p) * 4.0, e2(p) * 4.0))))\n";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t0)
{
	return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Program
{
	Lang::VMInstructionBuilder builder;
	Lang::VM vm;
};

std::unique_ptr<Program> buildShader(const std::string& library_dir)
{
	auto p = std::make_unique<Program>();
	Lang::VM::compileSourceFromFile(library_dir + "/TSL_stdlib.txt", p->builder, p->vm);
	Lang::VM::compileSource(SHADER, p->builder, p->vm);
	p->vm.build(p->builder, {Lang::FunctionSignature("eval", {Lang::TYPE_VEC3})}, true, false, true);
	return p;
}

// Points on a slowly moving line, so that no two evaluations are alike.
inline void point(int i, float* p)
{
	p[0] = 0.001f * (float)i;
	p[1] = 0.37f + 0.0007f * (float)i;
	p[2] = 1.3f - 0.0003f * (float)i;
}
} // namespace

int main(int argc, char** argv)
{
	const std::string library_dir = argc > 1 ? argv[1] : TAVRIN_LANG_RESOURCES;
	PerlinNoise::init();
	Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
	try
	{
		// The build's console messages would break the one-line output: send them nowhere.
		std::fflush(stdout);
		const int saved_stdout = dup(1);
		std::freopen("/dev/null", "w", stdout);
		buildShader(library_dir); // makes the engine
		const int builds = 10;
		const Clock::time_point c0 = Clock::now();
		for(int i = 0; i < builds - 1; ++i)
			buildShader(library_dir);
		std::unique_ptr<Program> program = buildShader(library_dir);
		const double compile_ms = 1000.0 * secondsSince(c0) / builds;
		std::fflush(stdout);
		dup2(saved_stdout, 1);
		close(saved_stdout);

		const Lang::CompiledFunction* f = program->vm.getFuncForSig(Lang::FunctionSignature("eval", {Lang::TYPE_VEC3}));
		using Entry = void (*)(Lang::VMState*, const float*, float*);
		const Entry native = reinterpret_cast<Entry>(f->getJITedFunction(program->vm));
		Lang::VMState state;
		alignas(16) float p[4] = {0, 0, 0, 0}, out[4];
		float sum = 0;

		const int jit_evals = 4000000;
		const Clock::time_point j0 = Clock::now();
		for(int i = 0; i < jit_evals; ++i)
		{
			point(i, p);
			native(&state, p, out);
			sum += out[0] + out[1] + out[2];
		}
		const double jit_rate = jit_evals / secondsSince(j0);
		Lang::raiseHostError(state);

		const int vm_evals = 400000;
		const Clock::time_point v0 = Clock::now();
		for(int i = 0; i < vm_evals; ++i)
		{
			point(i, p);
			program->vm.runFunction(*f, state, p, 12, out);
			sum += out[0] + out[1] + out[2];
		}
		const double vm_rate = vm_evals / secondsSince(v0);

		std::printf("shaderbench jit_evals_per_s=%.6g vm_evals_per_s=%.6g compile_ms=%.6g\n", jit_rate, vm_rate,
		            compile_ms);
		std::fflush(stdout);
		std::fprintf(stderr, "jit/vm = %.1f (checksum %g)\n", jit_rate / vm_rate, (double)sum);
		program.reset();
	}
	catch(const Lang::VMExcep& e)
	{
		std::fprintf(stderr, "shaderbench: %s\n", e.what().c_str());
		return 1;
	}
	catch(const Lang::VMStateExcep& e)
	{
		std::fprintf(stderr, "shaderbench: Shader runtime error: %s\n", e.what().c_str());
		return 1;
	}
	Lang::VMFactory::destroy();
	return 0;
}
