#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// An error text for the front end, shown and logged as it is.
class ErrorMessage final : public ThreadMessage
{
public:
	explicit ErrorMessage(const std::string& text_)
	    : text(text_)
	{
	}

	ThreadMessage* clone() const override { return new ErrorMessage(text); }

	std::string text;
};
