#pragma once

#include "utils/SocketShouldAbortCallback.h"
#include "utils/ThreadSafeQueue.h"

class ThreadMessage;

// Answers shouldAbort from a thread's inbox: it empties the inbox, deleting every message,
// and returns true when one of them was a KillThreadMessage.
class ThreadShouldAbortCallback final : public SocketShouldAbortCallback
{
public:
	explicit ThreadShouldAbortCallback(ThreadSafeQueue<ThreadMessage*>* inbox_)
	    : inbox(inbox_)
	{
	}

	bool shouldAbort() override;

private:
	ThreadSafeQueue<ThreadMessage*>* inbox;
};
