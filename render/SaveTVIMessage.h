#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// Command: write the resumable render image to the path now.
class SaveTVIMessage final : public ThreadMessage
{
public:
	explicit SaveTVIMessage(const std::string& path_)
	    : path(path_)
	{
	}

	ThreadMessage* clone() const override { return new SaveTVIMessage(path); }
	std::string debugName() const override { return "SaveTVIMessage"; }

	std::string path;
};
