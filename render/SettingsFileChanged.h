#pragma once

#include "utils/ThreadMessage.h"

// Command: the network settings file has changed; the service threads read it again.
class SettingsFileChanged final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new SettingsFileChanged(); }
};
