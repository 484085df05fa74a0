#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// The "<gui_settings>" document of the built scene, for the front end's controls.
class GuiSettingsMessage final : public ThreadMessage
{
public:
	explicit GuiSettingsMessage(const std::string& xml_)
	    : xml(xml_)
	{
	}

	ThreadMessage* clone() const override { return new GuiSettingsMessage(xml); }

	std::string xml;
};
