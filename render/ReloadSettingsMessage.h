#pragma once

#include "utils/ThreadMessage.h"

// To the network manager client: read the settings files again.
class ReloadSettingsMessage final : public ThreadMessage
{
public:
	ThreadMessage* clone() const override { return new ReloadSettingsMessage(); }
};
