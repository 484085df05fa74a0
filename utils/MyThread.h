#pragma once

#include "utils/MyThreadExcep.h"

#include <pthread.h>

// Abstract base of every thread: launch runs the virtual run on a platform thread of its own.
// A thread launched with auto-delete deletes itself (through the virtual destructor, on its own
// thread) when run returns; no other thread may touch it after that. Such a thread is created
// detached, so its platform resources go back at once. Nothing is caught around run.
class MyThread
{
public:
	enum Priority
	{
		Priority_Normal = 0,
		Priority_BelowNormal = 1
	};

	MyThread();
	virtual ~MyThread(); // Does nothing to the platform thread.

	MyThread(const MyThread&) = delete;
	MyThread& operator=(const MyThread&) = delete;

	virtual void run() = 0;

	// Starts the platform thread. Throws MyThreadExcep when the platform refuses to create it;
	// the object then never runs and still belongs to the caller.
	void launch(bool autodelete);

	// Waits for a thread launched without auto-delete to end.
	void join();

	// Always throws: the priority of a running thread is never changed here.
	void setPriority(Priority p);

	// Test seam: the function that creates platform threads (pthread_create by default).
	using CreateThreadFunc = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
	static void setCreateThreadFuncForTesting(CreateThreadFunc f);

private:
	static void* threadFunction(void* arg);

	pthread_t thread_handle;
	bool has_handle;
	bool autodelete;
};
