#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// Text for the front end's log; a driver's print has already appended the line end.
class LogMessage final : public ThreadMessage
{
public:
	explicit LogMessage(const std::string& text_)
	    : text(text_)
	{
	}

	ThreadMessage* clone() const override { return new LogMessage(text); }

	std::string text;
};
