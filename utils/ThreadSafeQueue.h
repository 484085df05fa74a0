#pragma once

#include "utils/Condition.h"
#include "utils/Lock.h"
#include "utils/Mutex.h"

#include <deque>

// A first-in first-out queue shared between threads, with one consuming thread.
// Every operation takes the queue's own mutex unless its name says unlocked (the caller
// then holds getMutex). The queue never deletes what pointer elements point to: whoever
// removes a pointer owns the object, and whoever discards a queue of pointers deletes
// the objects still in it first. A waiting operation (dequeue, dequeueWithTimeout) releases the
// mutex once while it sleeps, so it must not be called with getMutex held.
template <class T>
class ThreadSafeQueue
{
public:
	using const_iterator = typename std::deque<T>::const_iterator;

	ThreadSafeQueue() {}
	~ThreadSafeQueue() {}

	ThreadSafeQueue(const ThreadSafeQueue&) = delete;
	ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

	// Appends at the back; wakes the consumer when the queue stops being empty.
	void enqueue(const T& item)
	{
		Lock lock(mutex);
		queue.push_back(item);
		if(queue.size() == 1)
			nonempty.notify();
	}

	// Removes the front element into out, waiting without limit while the queue is empty.
	void dequeue(T& out)
	{
		Lock lock(mutex);
		while(queue.empty())
			nonempty.wait(mutex, true, 0.0);
		takeFront(out);
	}

	// Removes the front element into out and returns true; when the queue stays empty for
	// timeout_s seconds returns false and leaves out unchanged. A wake-up that finds the queue
	// still empty waits again with the full time-out.
	bool dequeueWithTimeout(double timeout_s, T& out)
	{
		Lock lock(mutex);
		while(queue.empty())
		{
			if(!nonempty.wait(mutex, false, timeout_s) && queue.empty())
				return false;
		}
		takeFront(out);
		return true;
	}

	Mutex& getMutex() { return mutex; }

	bool empty()
	{
		Lock lock(mutex);
		return queue.empty();
	}

	// The caller holds getMutex for these.
	bool unlockedEmpty() const { return queue.empty(); }
	void unlockedDequeue(T& out)
	{
		if(!queue.empty())
			takeFront(out);
	}
	// The waiting elements, front (oldest) first.
	const_iterator unlockedBegin() const { return queue.begin(); }
	const_iterator unlockedEnd() const { return queue.end(); }

private:
	void takeFront(T& out)
	{
		out = queue.front();
		queue.pop_front();
		if(queue.empty())
			nonempty.resetToFalse();
	}

	std::deque<T> queue;
	Mutex mutex;
	Condition nonempty;
};
