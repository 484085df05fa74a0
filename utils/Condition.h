#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <time.h>

class Mutex;

// A condition variable without a predicate of its own: every waiter tests its own
// predicate under the mutex it waits with. notify wakes at most one waiter.
class Condition
{
public:
	Condition();
	~Condition();

	Condition(const Condition&) = delete;
	Condition& operator=(const Condition&) = delete;

	// The caller holds mutex (acquired once). With infinite true waits without limit and
	// returns true; otherwise waits at most timeout_s seconds and returns true when woken
	// before the deadline (a notification or a spurious wake-up), false on time-out or error.
	// The caller holds the mutex again on return.
	bool wait(Mutex& mutex, bool infinite, double timeout_s);

	void notify();

	// Kept for the queues, which call it when they become empty; it has no effect.
	void resetToFalse() {}

	// The absolute deadline, on the gettimeofday clock, of a wait of timeout_s begun at now.
	static timespec deadline(const timeval& now, double timeout_s);

private:
	pthread_cond_t cond;
};
