#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// A one-line status text of the render (the console drops it).
class StatusMessage final : public ThreadMessage
{
public:
	explicit StatusMessage(const std::string& text_)
	    : text(text_)
	{
	}

	ThreadMessage* clone() const override { return new StatusMessage(text); }

	std::string text;
};
