#pragma once

#include "utils/ThreadMessage.h"

// Command: load and build the scene named on the command line.
class BuildSceneMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new BuildSceneMessage(); }
	std::string debugName() const override { return "BuildSceneMessage"; }
};
