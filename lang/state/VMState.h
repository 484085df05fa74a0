#pragma once

#include <cstdint>
#include <string>

class Material;
class HitInfo;
class TexCoordEvaluator;
class FullHitInfo;
class Vec4f;

namespace Lang
{

class VM;

// Per-thread evaluation state of shader programs: the two byte stacks of the bytecode machine, its
// instruction index, and the host context (the scene data of the evaluation in progress, null where absent).
// VM::build refuses programs whose deepest moment needs more than STACK_CAPACITY bytes on either stack,
// so the handlers test no bounds. Host functions called from native code record errors in host_error and
// host_error_message instead of throwing; the caller raises them after the call.
class VMState
{
public:
	static constexpr int32_t STACK_CAPACITY = 1000;

	VMState();
	~VMState();

	// Sets the seven host-context pointers to null.
	void clearHostContext();

	alignas(16) uint8_t value_stack[STACK_CAPACITY];
	int32_t value_stack_len;
	alignas(16) uint8_t arg_stack[STACK_CAPACITY];
	int32_t arg_stack_len;
	uint32_t pc;
	const VM* vm;

	const Material* material;
	const HitInfo* hit_info;
	const TexCoordEvaluator* tex_coord_evaluator;
	const FullHitInfo* full_hit_info;
	const Vec4f* direction_a;
	const Vec4f* direction_b;

	bool host_error;
	std::string host_error_message;
};

} // namespace Lang
