#pragma once

#include "utils/ThreadMessage.h"

// Command: start the render threads (the scene must have been built).
class StartRenderingMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new StartRenderingMessage(); }
	std::string debugName() const override { return "StartRenderingMessage"; }
};
