#pragma once

#include "utils/ThreadMessage.h"

// Asks the receiving thread to leave its run loop.
class KillThreadMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new KillThreadMessage(); }
	std::string debugName() const override { return "KillThreadMessage"; }
};
