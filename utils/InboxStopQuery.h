#pragma once

#include "utils/StopQuery.h"
#include "utils/ThreadSafeQueue.h"

class ThreadMessage;

// A stop is requested while a stop message waits in the queue: a KillThreadMessage, or a message that the
// optional predicate names. The queue is only looked at under its mutex, never changed.
class InboxStopQuery final : public StopQuery
{
public:
	using IsStopMessage = bool (*)(const ThreadMessage&);

	explicit InboxStopQuery(ThreadSafeQueue<ThreadMessage*>& queue, IsStopMessage also_stops = nullptr);

	bool stopRequested() const override;

private:
	ThreadSafeQueue<ThreadMessage*>& queue;
	IsStopMessage also_stops;
};
