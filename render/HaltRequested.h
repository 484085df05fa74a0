#pragma once

#include "utils/ThreadMessage.h"

// A halt condition of the render has been reached.
class HaltRequested final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new HaltRequested(); }
};
