#pragma once

#include "utils/ThreadMessage.h"

// The EXR picture has been written on request.
class EXRSavedMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new EXRSavedMessage(); }
};
