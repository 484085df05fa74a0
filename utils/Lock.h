#pragma once

#include "utils/Mutex.h"

// Holds a Mutex for the lifetime of the object (also when an exception passes).
class Lock
{
public:
	explicit Lock(Mutex& mutex_)
	    : mutex(&mutex_)
	{
		mutex->acquire();
	}
	~Lock() { mutex->release(); }

	Lock(const Lock&) = delete;
	Lock& operator=(const Lock&) = delete;

private:
	Mutex* mutex;
};
