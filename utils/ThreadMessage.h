#pragma once

#include <string>

// Polymorphic base of every message between threads. Messages are heap objects owned by
// whoever holds them last; receivers tell them apart by dynamic type.
class ThreadMessage
{
public:
	virtual ~ThreadMessage() {}

	// A new heap copy of the same dynamic type and data, owned by the caller.
	virtual ThreadMessage* clone() const = 0;

	virtual std::string debugName() const { return "ThreadMessage"; }
};
