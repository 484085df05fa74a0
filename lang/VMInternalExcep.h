#pragma once

#include "lang/VMExcep.h"

namespace Lang
{

// JIT engine, module verification and native-symbol failures; caught wherever a VMExcep is.
class VMInternalExcep final : public VMExcep
{
public:
	explicit VMInternalExcep(const std::string& s_)
	    : VMExcep(s_)
	{
	}
};

} // namespace Lang
