#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// Command: apply an XML fragment of live settings to the running render.
class UpdateXMLElementMessage final : public ThreadMessage
{
public:
	explicit UpdateXMLElementMessage(const std::string& xml_)
	    : xml(xml_)
	{
	}

	ThreadMessage* clone() const override { return new UpdateXMLElementMessage(xml); }
	std::string debugName() const override { return "UpdateXMLElementMessage"; }

	std::string xml;
};
