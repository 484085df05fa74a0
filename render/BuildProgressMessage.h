#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// Progress of the scene build: a fraction from 0 to 1 and what is being done.
class BuildProgressMessage final : public ThreadMessage
{
public:
	BuildProgressMessage(double fraction_, const std::string& text_)
	    : fraction(fraction_)
	    , text(text_)
	{
	}

	ThreadMessage* clone() const override { return new BuildProgressMessage(fraction, text); }

	double fraction;
	std::string text;
};
