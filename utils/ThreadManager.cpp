/*
 * Runs a table that maps each thread to its inbox, under one mutex. Broadcasts clone the message
 * once per inbox, because each receiver deletes what it takes out. An entry leaves the table in
 * threadTerminating, and killThreadsBlocking waits for exactly that.
 */
#include "utils/ThreadManager.h"

#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MessageableThread.h"

ThreadManager::ThreadManager() {}

ThreadManager::~ThreadManager()
{
	killThreadsBlocking();
}

void ThreadManager::addThread(MessageableThread* t)
{
	Lock lock(mutex);
	ThreadSafeQueue<ThreadMessage*>* inbox = new ThreadSafeQueue<ThreadMessage*>();
	auto it = message_queues.find(t);
	if(it != message_queues.end())
		it->second = inbox;
	else
		message_queues.emplace(t, inbox);
	// The inbox must be in place before launch, since the new thread may read it at once.
	t->set(this, inbox);
	try
	{
		t->launch(true);
	}
	catch(...)
	{
		// The thread never ran; its destructor takes it out of the table through threadTerminating,
		// so no killThreadsBlocking waits for it.
		delete t;
		throw;
	}
}

void ThreadManager::enqueueMessage(const ThreadMessage& msg)
{
	Lock lock(mutex);
	for(auto& entry : message_queues)
	{
		ThreadMessage* copy = msg.clone();
		entry.second->enqueue(copy);
	}
}

void ThreadManager::threadTerminating(MessageableThread* t)
{
	Lock lock(mutex);
	auto it = message_queues.find(t);
	if(it != message_queues.end())
	{
		ThreadSafeQueue<ThreadMessage*>* inbox = it->second;
		if(inbox)
		{
			{
				Lock inbox_lock(inbox->getMutex());
				ThreadMessage* msg = nullptr;
				while(!inbox->unlockedEmpty())
				{
					msg = nullptr;
					inbox->unlockedDequeue(msg);
					delete msg;
				}
			}
			delete inbox;
		}
		message_queues.erase(it);
	}
	// Notified with the mutex still held, so a woken waiter sees the table without this entry.
	thread_ended.notify();
}

size_t ThreadManager::numThreads()
{
	Lock lock(mutex);
	return message_queues.size();
}

void ThreadManager::killThreadsNonBlocking()
{
	enqueueMessage(KillThreadMessage());
}

void ThreadManager::killThreadsBlocking()
{
	enqueueMessage(KillThreadMessage());
	Lock lock(mutex);
	// A wake-up means one thread has gone, perhaps not the last, so the table is checked again.
	while(!message_queues.empty())
		thread_ended.wait(mutex, true, 0.0);
}
