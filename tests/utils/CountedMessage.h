#pragma once

#include "utils/ThreadMessage.h"

#include <atomic>

// A test message that counts its live instances, to show that nothing is leaked or freed twice.
class CountedMessage : public ThreadMessage
{
public:
	CountedMessage() { ++live; }
	CountedMessage(const CountedMessage&)
	    : ThreadMessage()
	{
		++live;
	}
	~CountedMessage() override { --live; }

	ThreadMessage* clone() const override { return new CountedMessage(*this); }
	std::string debugName() const override { return "CountedMessage"; }

	static inline std::atomic<int> live{0};
};
