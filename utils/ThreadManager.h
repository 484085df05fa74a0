#pragma once

#include "utils/Condition.h"
#include "utils/Mutex.h"
#include "utils/ThreadSafeQueue.h"

#include <map>

class MessageableThread;
class ThreadMessage;

// Owns the inboxes of a set of MessageableThreads: starts them, broadcasts a private clone of a
// message to each, and can end them all and wait until every one has gone. It never deletes a
// thread object that it has started (threads delete themselves when run returns).
// Lock order: the manager mutex before an inbox mutex.
class ThreadManager
{
public:
	ThreadManager();
	~ThreadManager(); // killThreadsBlocking.

	ThreadManager(const ThreadManager&) = delete;
	ThreadManager& operator=(const ThreadManager&) = delete;

	// Gives t an inbox and launches it with auto-delete; t belongs to itself from then on.
	// When the thread cannot be created, t is deleted (which removes its entry and inbox) and
	// the MyThreadExcep passes to the caller.
	void addThread(MessageableThread* t);

	// Puts a clone of msg into the inbox of every thread; the caller keeps msg.
	void enqueueMessage(const ThreadMessage& msg);

	// Called by a thread's destructor: deletes the messages left in its inbox and the inbox,
	// removes the thread from the table and wakes a waiting killThreadsBlocking.
	void threadTerminating(MessageableThread* t);

	// Threads started and not yet destroyed.
	size_t numThreads();

	void killThreadsNonBlocking();
	// Sends a KillThreadMessage to every thread, then waits until every one has been destroyed.
	void killThreadsBlocking();

private:
	std::map<MessageableThread*, ThreadSafeQueue<ThreadMessage*>*> message_queues;
	Mutex mutex;
	Condition thread_ended;
};
