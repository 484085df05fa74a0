/*
 * Connects a thread to its manager and inbox, which are null until set is called, and offers a
 * timed wait that still reacts to a kill message.
 */
#include "utils/MessageableThread.h"

#include "utils/Clock.h"
#include "utils/KillThreadMessage.h"
#include "utils/ThreadManager.h"

#include <algorithm>
#include <cassert>

MessageableThread::MessageableThread()
    : inbox(nullptr)
    , manager(nullptr)
{
}

MessageableThread::~MessageableThread()
{
	// Null when the thread was never given to a manager.
	if(manager)
		manager->threadTerminating(this);
}

void MessageableThread::set(ThreadManager* manager_, ThreadSafeQueue<ThreadMessage*>* inbox_)
{
	manager = manager_;
	inbox = inbox_;
}

void MessageableThread::waitForPeriod(double period_s, bool& keep_running)
{
	assert(inbox && "waitForPeriod needs the inbox that addThread gives");
	const double start = getCurTimeRealSec();
	while(keep_running)
	{
		if(getCurTimeRealSec() - start >= period_s)
			return;
		const double remaining = period_s - (getCurTimeRealSec() - start);
		ThreadMessage* msg = nullptr;
		// The floor also covers a remaining time that has reached zero since the check above; with
		// 0.03 s left the wait may last 0.1 s.
		if(inbox->dequeueWithTimeout(std::max(remaining, 0.1), msg))
		{
			if(dynamic_cast<KillThreadMessage*>(msg))
				keep_running = false;
			// A dequeued message belongs to this thread, so it is freed whatever its type.
			delete msg;
		}
	}
}
