#pragma once

#include "utils/ThreadMessage.h"

// Command: become a network master.
class EnableNetworkRenderingMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new EnableNetworkRenderingMessage(); }
};
