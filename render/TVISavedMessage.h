#pragma once

#include "utils/ThreadMessage.h"

// The resumable render image has been written on request.
class TVISavedMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new TVISavedMessage(); }
};
