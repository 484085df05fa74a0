#pragma once

#include "utils/Mutex.h"
#include "utils/ThreadMessageSink.h"

#include <ostream>

// The console program's sink: log texts go to standard output, error texts to standard error
// (flushed), both appended to the log stream (flushed), log texts exactly as sent, error texts as one
// line each (a line end added to one that has none); every other message is dropped. Each message is deleted. Callable
// from several threads: one call at a time writes. The sink never calls back into its callers, so it may be called with
// any driver lock held.
class ConsoleLoggingMessageSink final : public ThreadMessageSink
{
public:
	// The stream belongs to the caller and must outlive the sink.
	explicit ConsoleLoggingMessageSink(std::ostream& log);

	void handleMessage(ThreadMessage* msg) override;

private:
	std::ostream* log;
	Mutex mutex;
};
