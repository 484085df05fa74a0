#pragma once

#include "utils/ThreadMessage.h"

class Mutex;
class Condition;

// A pause rendezvous: the receiver increments *counter while holding *mutex. The three
// objects belong to the sender; clones share them.
class PauseThreadMessage final : public ThreadMessage
{
public:
	PauseThreadMessage(Mutex* mutex_, int* counter_, Condition* condition_)
	    : mutex(mutex_)
	    , counter(counter_)
	    , condition(condition_)
	{
	}

	ThreadMessage* clone() const override { return new PauseThreadMessage(mutex, counter, condition); }
	std::string debugName() const override { return "PauseThreadMessage"; }

	Mutex* mutex;
	int* counter;
	Condition* condition;
};
