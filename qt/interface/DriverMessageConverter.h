#pragma once

#include "utils/ThreadMessageSink.h"

class TavrinInterfaceImpl;

// The core's sink inside an interface object: turns each core report into an interface message
// on the object's queue (statistics go straight into its counters) and deletes the report.
// Runs on whichever core thread reports.
class DriverMessageConverter final : public ThreadMessageSink
{
public:
	explicit DriverMessageConverter(TavrinInterfaceImpl* owner_)
	    : owner(owner_)
	{
	}

	void handleMessage(ThreadMessage* msg) override;

private:
	TavrinInterfaceImpl* owner;
};
