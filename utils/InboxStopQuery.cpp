/*
 * Scans the whole queue under one hold of its mutex, which keeps the iterators valid against
 * threads that change the queue under that mutex.
 */
#include "utils/InboxStopQuery.h"

#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"

InboxStopQuery::InboxStopQuery(ThreadSafeQueue<ThreadMessage*>& queue_, IsStopMessage also_stops_)
    : queue(queue_)
    , also_stops(also_stops_)
{
}

bool InboxStopQuery::stopRequested() const
{
	Lock lock(queue.getMutex());
	for(auto it = queue.unlockedBegin(); it != queue.unlockedEnd(); ++it)
		if(dynamic_cast<const KillThreadMessage*>(*it) || (also_stops && also_stops(**it)))
			return true;
	return false;
}
