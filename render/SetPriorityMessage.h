/*
 * Carries a priority that each render thread tries to set on itself when it next drains its inbox.
 */
#pragma once

#include "utils/MyThread.h"
#include "utils/ThreadMessage.h"

// The priority the driver's render threads take.
class SetPriorityMessage final : public ThreadMessage
{
public:
	explicit SetPriorityMessage(MyThread::Priority priority_)
	    : priority(priority_)
	{
	}

	ThreadMessage* clone() const override { return new SetPriorityMessage(priority); }

	MyThread::Priority priority;
};
