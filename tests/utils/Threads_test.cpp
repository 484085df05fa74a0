/*
 * Checks the mutex, condition and thread wrappers with real threads and real time. A second thread
 * that sets a flag once it holds the mutex shows when the mutex is free, and waits are timed
 * against lower and upper bounds. The thread tests cover both kinds of ownership: a thread
 * launched with auto-delete destroys itself, while one launched without it, or whose launch threw,
 * stays with the caller. Failed creation is staged by swapping the function that creates threads.
 */
#include "tests/utils/NetworkTestSupport.h"
#include "utils/Clock.h"
#include "utils/Condition.h"
#include "utils/Lock.h"
#include "utils/Mutex.h"
#include "utils/MyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

TEST(Threads, RecursiveMutexIsFreeOnlyAfterAsManyReleases)
{
	Mutex m;
	m.acquire();
	m.acquire();

	std::atomic<bool> got{false};
	std::thread other(
	    [&]
	    {
		    Lock lock(m);
		    got = true;
	    });

	m.release();
	// Time for the other thread to get in, should one release already have freed the mutex.
	std::this_thread::sleep_for(std::chrono::milliseconds(50));
	EXPECT_FALSE(got) << "the mutex was free after one of two releases";
	m.release();
	other.join();
	EXPECT_TRUE(got);
}

TEST(Threads, NestedLocksInOneThread)
{
	Mutex m;
	{
		Lock a(m);
		// With a mutex that is not recursive this would deadlock. Both destructors must release,
		// or the other thread below never gets the mutex and its join hangs.
		Lock b(m);
	}
	std::atomic<bool> got{false};
	std::thread other(
	    [&]
	    {
		    Lock lock(m);
		    got = true;
	    });
	other.join();
	EXPECT_TRUE(got);
}

TEST(Threads, DeadlineOfATimedWait)
{
	struct Case
	{
		time_t sec;
		suseconds_t usec;
		double timeout;
		time_t want_sec;
		long want_nsec;
	};
	// In the first row 10.7 s + 2.5 s = 13.2 s: the microseconds add up to 1200000, so one second
	// is carried and 200000000 ns remain. The time-outs are exact in binary, which allows
	// comparing nanoseconds for equality.
	const Case cases[] = {
	    {10, 700000, 2.5, 13, 200000000}, // carry into the next second
	    {100, 900000, 0.25, 101, 150000000}, {7, 0, 0.0, 7, 0},
	    {7, 123456, 3.0, 10, 123456000},     {20, 500000, 1.25, 21, 750000000},
	};
	for(const Case& c : cases)
	{
		timeval now{c.sec, c.usec};
		const timespec d = Condition::deadline(now, c.timeout);
		EXPECT_EQ(d.tv_sec, c.want_sec) << c.sec << "." << c.usec << " + " << c.timeout;
		EXPECT_EQ(d.tv_nsec, c.want_nsec) << c.sec << "." << c.usec << " + " << c.timeout;
	}

	// A negative time-out gives a valid deadline in the past.
	timeval now{50, 100000};
	// 50.1 s - 0.5 s = 49.6 s: a second is borrowed, because POSIX requires tv_nsec to lie between
	// 0 and 999999999.
	const timespec d = Condition::deadline(now, -0.5);
	EXPECT_EQ(d.tv_sec, 49);
	EXPECT_EQ(d.tv_nsec, 600000000);
}

// A time-out of zero or less is a deadline already past: the wait returns false without waiting (a wait of the
// last one's magnitude would pass the hang limit).
TEST(Threads, TimedWaitOfZeroOrLessReturnsFalseAtOnce)
{
	Mutex m;
	Condition c;
	Lock lock(m);
	const double t0 = getCurTimeRealSec();
	EXPECT_FALSE(c.wait(m, false, 0.0));
	EXPECT_FALSE(c.wait(m, false, -1.5));
	EXPECT_FALSE(c.wait(m, false, -2 * kHangSeconds));
	EXPECT_LT(getCurTimeRealSec() - t0, kHangSeconds);
}

TEST(Threads, NotifyWithoutWaiterIsNotRemembered)
{
	Mutex m;
	Condition c;
	c.notify();
	Lock lock(m);
	const double t0 = getCurTimeRealSec();
	// The earlier notify is lost, so the wait runs its full time. Code that waits therefore needs
	// a variable checked under the mutex, like ready in the next test.
	EXPECT_FALSE(c.wait(m, false, 0.1));
	const double waited = getCurTimeRealSec() - t0;
	EXPECT_GE(waited, 0.09);
	EXPECT_LT(waited, 1.0);
}

TEST(Threads, WaitReturnsAfterNotifyWithTheMutexHeld)
{
	for(bool infinite : {true, false})
	{
		Mutex m;
		Condition c;
		bool ready = false;
		std::thread notifier(
		    [&]
		    {
			    std::this_thread::sleep_for(std::chrono::milliseconds(20));
			    // The mutex can be had while the test waits only because wait releases it. It also
			    // guards ready, which is a plain bool.
			    Lock lock(m);
			    ready = true;
			    c.notify();
		    });
		{
			Lock lock(m);
			// The loop covers a notify that came before the wait and a wake-up without cause. A
			// false result would mean that five seconds passed without the notify arriving.
			while(!ready)
				EXPECT_TRUE(c.wait(m, infinite, 5.0));
			EXPECT_TRUE(ready);
		}
		notifier.join();
	}
}

namespace
{
// Records on which thread it was destroyed, then signals the test.
class SelfDeletingThread : public MyThread
{
public:
	SelfDeletingThread(std::atomic<bool>& ran_, std::atomic<bool>& done_, std::thread::id& deleted_on_)
	    : ran(ran_)
	    , done(done_)
	    , deleted_on(deleted_on_)
	{
	}
	~SelfDeletingThread() override
	{
		// Must be stored before done is set: the test reads this plain variable once it sees the
		// atomic flag.
		deleted_on = std::this_thread::get_id();
		done = true;
	}
	void run() override { ran = true; }

private:
	std::atomic<bool>& ran;
	std::atomic<bool>& done;
	std::thread::id& deleted_on;
};

// Polls the flag and gives up after the given seconds, so a thread that never finishes fails the
// test instead of hanging it.
bool waitFor(const std::atomic<bool>& flag, double seconds)
{
	const double t0 = getCurTimeRealSec();
	while(!flag)
	{
		if(getCurTimeRealSec() - t0 > seconds)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
	return EAGAIN;
}
} // namespace

TEST(Threads, AutoDeleteThreadDeletesItselfOnItsOwnThread)
{
	std::atomic<bool> ran{false}, done{false};
	std::thread::id deleted_on;
	(new SelfDeletingThread(ran, done, deleted_on))->launch(true);
	// Stops the test on a time-out, since deleted_on may only be read after done is set.
	ASSERT_TRUE(waitFor(done, 5.0));
	EXPECT_TRUE(ran);
	EXPECT_NE(deleted_on, std::this_thread::get_id());
}

TEST(Threads, JoinWaitsForAThreadWithoutAutoDelete)
{
	class Slow : public MyThread
	{
	public:
		void run() override
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(30));
			finished = true;
		}
		std::atomic<bool> finished{false};
	};
	Slow t;
	t.launch(false);
	// The thread object lives on the stack, so its thread must have ended before the test returns.
	// A join that did not wait would find finished still false.
	t.join();
	EXPECT_TRUE(t.finished);
}

TEST(Threads, LaunchReportsThatTheThreadCouldNotBeCreated)
{
	std::atomic<bool> ran{false}, done{false};
	std::thread::id deleted_on;
	SelfDeletingThread* t = new SelfDeletingThread(ran, done, deleted_on);
	MyThread::setCreateThreadFuncForTesting(&failingCreate);
	try
	{
		t->launch(true);
		ADD_FAILURE() << "launch did not throw";
	}
	catch(const MyThreadExcep& e)
	{
		// The part after the colon is the system's text for EAGAIN.
		EXPECT_EQ(e.what(), "Thread creation failed: Resource temporarily unavailable");
	}
	MyThread::setCreateThreadFuncForTesting(nullptr);
	EXPECT_FALSE(ran);
	// Auto-delete was asked for, yet a launch that throws leaves the object alone; deleting it
	// there as well would make the delete below a second one.
	EXPECT_FALSE(done);
	delete t; // Still the caller's.
	EXPECT_EQ(deleted_on, std::this_thread::get_id());
}

TEST(Threads, SetPriorityAlwaysThrows)
{
	class Idle : public MyThread
	{
	public:
		void run() override {}
	};
	Idle t;
	// Even the normal priority is refused, and on a thread that was never launched.
	for(MyThread::Priority p : {MyThread::Priority_Normal, MyThread::Priority_BelowNormal})
	{
		try
		{
			t.setPriority(p);
			ADD_FAILURE() << "setPriority did not throw";
		}
		catch(const MyThreadExcep& e)
		{
			EXPECT_EQ(e.what(), "Can't change thread priority after creation on Linux or OS X");
		}
	}
}
