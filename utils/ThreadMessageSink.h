#pragma once

class ThreadMessage;

// A receiver of messages. handleMessage takes ownership of the message: it deletes it,
// or passes it on to a new owner, when done.
class ThreadMessageSink
{
public:
	virtual ~ThreadMessageSink() {}

	virtual void handleMessage(ThreadMessage* msg) = 0;
};
