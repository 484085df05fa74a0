#pragma once

#include "utils/ThreadMessage.h"

// Command: stop being a network master.
class DisableNetworkRenderingMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new DisableNetworkRenderingMessage(); }
};
