#pragma once

#include "utils/ThreadMessage.h"

// Tells that a thread is ending.
class ThreadTerminatingMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new ThreadTerminatingMessage(); }
	std::string debugName() const override { return "ThreadTerminatingMessage"; }
};
