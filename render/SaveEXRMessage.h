#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// Command: write the EXR picture to the path now.
class SaveEXRMessage final : public ThreadMessage
{
public:
	explicit SaveEXRMessage(const std::string& path_)
	    : path(path_)
	{
	}

	ThreadMessage* clone() const override { return new SaveEXRMessage(path); }
	std::string debugName() const override { return "SaveEXRMessage"; }

	std::string path;
};
