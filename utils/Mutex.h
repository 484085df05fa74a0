#pragma once

#include <pthread.h>

// A recursive mutex: the thread that holds it may acquire it again; it becomes free
// once it has been released as often as it was acquired. Neither copied nor assigned.
class Mutex
{
public:
	Mutex();
	~Mutex(); // The mutex must be free.

	Mutex(const Mutex&) = delete;
	Mutex& operator=(const Mutex&) = delete;

	void acquire();
	void release();

	pthread_mutex_t& getPlatformMutex() { return mutex; }

private:
	pthread_mutex_t mutex;
};
