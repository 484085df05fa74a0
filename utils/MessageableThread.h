#pragma once

#include "utils/MyThread.h"
#include "utils/ThreadSafeQueue.h"

class ThreadManager;
class ThreadMessage;

// A thread with an inbox and a manager, both given by ThreadManager::addThread before launch.
// The subclass's run reads the inbox directly and leaves its loop on a KillThreadMessage.
// The destructor tells the manager that the thread is ending (which frees the inbox).
class MessageableThread : public MyThread
{
public:
	MessageableThread();
	~MessageableThread() override;

	void set(ThreadManager* manager, ThreadSafeQueue<ThreadMessage*>* inbox);

	// Sleeps for period_s seconds while watching the inbox: a KillThreadMessage sets keep_running
	// to false and ends the wait within one slice; every other message is deleted unread.
	// Returns at once when keep_running is already false; may end up to 0.1 s after the period.
	void waitForPeriod(double period_s, bool& keep_running);

protected:
	ThreadSafeQueue<ThreadMessage*>* inbox;
	ThreadManager* manager;
};
