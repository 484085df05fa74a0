/*
 * Wraps a pthread condition variable. pthread_cond_timedwait takes a point in time and not a
 * duration, so wait first has deadline add the time-out to the current time.
 */
#include "utils/Condition.h"

#include "utils/Mutex.h"

#include <cmath>

Condition::Condition()
{
	// Null attributes select the realtime clock, the same one gettimeofday reads in wait.
	pthread_cond_init(&cond, nullptr);
}

Condition::~Condition()
{
	pthread_cond_destroy(&cond);
}

timespec Condition::deadline(const timeval& now, double timeout_s)
{
	double whole;
	const double fraction = std::modf(timeout_s, &whole);

	timespec t;
	t.tv_sec = now.tv_sec + (time_t)whole;
	t.tv_nsec = (long)(fraction * 1000000000.0) + (long)now.tv_usec * 1000;
	// From 10 s 700000 us, a time-out of 1.5 s gives 11 s and 1200000000 ns, carried here to 12 s
	// 200000000 ns.
	if(t.tv_nsec > 999999999)
	{
		t.tv_sec += 1;
		t.tv_nsec -= 1000000000;
	}
	else if(t.tv_nsec < 0)
	{
		// A negative time-out has a negative fraction; keep the deadline a valid timespec (in the past).
		t.tv_sec -= 1;
		t.tv_nsec += 1000000000;
	}
	return t;
}

bool Condition::wait(Mutex& mutex, bool infinite, double timeout_s)
{
	if(infinite)
	{
		pthread_cond_wait(&cond, &mutex.getPlatformMutex());
		return true;
	}
	timeval now;
	gettimeofday(&now, nullptr);
	const timespec until = deadline(now, timeout_s);
	return pthread_cond_timedwait(&cond, &mutex.getPlatformMutex(), &until) == 0;
}

void Condition::notify()
{
	pthread_cond_signal(&cond);
}
