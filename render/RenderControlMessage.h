#pragma once

#include "utils/ThreadMessage.h"

// A render-control command. Codes: 0 pause, 1 terminate, 2 reset and continue, 3 resume.
class RenderControlMessage final : public ThreadMessage
{
public:
	explicit RenderControlMessage(int code_)
	    : code(code_)
	{
	}

	ThreadMessage* clone() const override { return new RenderControlMessage(code); }

	int code;
};
