#pragma once

#include "utils/ThreadMessage.h"
#include "utils/ThreadMessageSink.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Keeps every message it is given, in arrival order (callable from several threads).
class RecordingSink final : public ThreadMessageSink
{
public:
	void handleMessage(ThreadMessage* msg) override
	{
		std::lock_guard<std::mutex> lock(mutex);
		messages.emplace_back(msg);
	}

	// The messages of type T, in order.
	template <class T>
	std::vector<const T*> all() const
	{
		std::lock_guard<std::mutex> lock(mutex);
		std::vector<const T*> out;
		for(const auto& m : messages)
			if(const T* t = dynamic_cast<const T*>(m.get()))
				out.push_back(t);
		return out;
	}

	// The texts of the messages of type T, joined.
	template <class T>
	std::string text() const
	{
		std::string s;
		for(const T* m : all<T>())
			s += m->text;
		return s;
	}

	mutable std::mutex mutex;
	std::vector<std::unique_ptr<ThreadMessage>> messages;
};
