/*
 * Sets up a thread's evaluation state with empty, zeroed stacks and no scene data.
 */
#include "lang/state/VMState.h"

#include <cstring>

namespace Lang
{

VMState::VMState()
    : value_stack_len(0)
    , arg_stack_len(0)
    , pc(0)
    , vm(nullptr)
    , host_error(false)
{
	std::memset(value_stack, 0, sizeof(value_stack));
	std::memset(arg_stack, 0, sizeof(arg_stack));
	// The host pointers have no initialiser above and would otherwise be indeterminate.
	clearHostContext();
}

VMState::~VMState() {}

void VMState::clearHostContext()
{
	material = nullptr;
	hit_info = nullptr;
	tex_coord_evaluator = nullptr;
	full_hit_info = nullptr;
	direction_a = nullptr;
	direction_b = nullptr;
}

} // namespace Lang
