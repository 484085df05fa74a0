/*
 * Checks how ThreadManager hands messages to the threads added to it and how its kill waits until
 * they are gone. The two test threads count their destructions in one shared counter, and
 * CountedMessage counts its live instances, so a test can compare both numbers after
 * killThreadsBlocking. Receiver serves its inbox and leaves the clones to the test, while
 * GatedThread leaves its inbox unread until a gate opens. The tests that use Counters declare it
 * first, so that it is destroyed last and looks for leaked messages after the manager has gone.
 */
#include "CountedMessage.h"
#include "NetworkTestSupport.h"

#include "utils/Clock.h"
#include "utils/KillThreadMessage.h"
#include "utils/MessageableThread.h"
#include "utils/PauseThreadMessage.h"
#include "utils/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace
{
// Atomic because a thread object can be destroyed on another thread than the one reading the
// count.
std::atomic<int> destroyed{0};

// Takes messages until a kill arrives; keeps every CountedMessage it receives in seen (the test frees them).
class Receiver : public MessageableThread
{
public:
	Receiver(std::mutex& m_, std::set<ThreadMessage*>& seen_)
	    : m(m_)
	    , seen(seen_)
	{
	}
	~Receiver() override { ++destroyed; }

	void run() override
	{
		while(true)
		{
			ThreadMessage* msg = nullptr;
			inbox->dequeue(msg);
			// The type has to be looked up before the delete below, after which msg can no longer
			// be examined.
			const bool kill = dynamic_cast<KillThreadMessage*>(msg) != nullptr;
			if(dynamic_cast<CountedMessage*>(msg))
			{
				// Several receivers share one set, so the insertion needs the test's mutex.
				std::lock_guard<std::mutex> lock(m);
				seen.insert(msg);
				continue;
			}
			delete msg;
			if(kill)
				return;
		}
	}

private:
	std::mutex& m;
	std::set<ThreadMessage*>& seen;
};

// Ignores its inbox; returns once the gate opens.
class GatedThread : public MessageableThread
{
public:
	explicit GatedThread(std::atomic<bool>& gate_)
	    : gate(gate_)
	{
	}
	~GatedThread() override { ++destroyed; }
	void run() override
	{
		// Messages sent meanwhile, a kill included, stay queued, so they are still in the inbox
		// when the thread ends.
		while(!gate)
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}

private:
	std::atomic<bool>& gate;
};

// Resets the destructor count; at the end, no test message may be left alive.
struct Counters
{
	Counters() { destroyed = 0; }
	~Counters() { EXPECT_EQ(CountedMessage::live, 0); }
};

int failingCreate(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)
{
	// pthread_create reports failure by its return value; here no thread starts and the thread
	// function is never called.
	return EAGAIN;
}
} // namespace

TEST(ThreadManager, EmptyManagerClonesNothingAndKillsAtOnce)
{
	Counters counters;
	ThreadManager manager;
	CountedMessage msg;
	manager.enqueueMessage(msg);
	// The one live message is msg itself.
	EXPECT_EQ(CountedMessage::live, 1);
	// Nothing to wait for: the kill returns (a wait for a thread that never comes would hang).
	const double t0 = getCurTimeRealSec();
	manager.killThreadsBlocking();
	EXPECT_LT(getCurTimeRealSec() - t0, kHangSeconds);
}

TEST(ThreadManager, EveryThreadGetsItsOwnClone)
{
	Counters counters;
	std::mutex m;
	std::set<ThreadMessage*> seen;
	ThreadManager manager;
	manager.addThread(new Receiver(m, seen));
	manager.addThread(new Receiver(m, seen));
	{
		CountedMessage msg;
		manager.enqueueMessage(msg);
		// The kill is queued behind the message, so each receiver takes its clone first. Once this
		// returns both threads are done, and seen can be read without the mutex.
		manager.killThreadsBlocking();
		EXPECT_EQ(seen.size(), 2u) << "two threads did not receive two distinct clones";
		EXPECT_EQ(seen.count(&msg), 0u);
		// The original and two clones.
		EXPECT_EQ(CountedMessage::live, 3);
		for(ThreadMessage* clone : seen)
			delete clone;
	}
	EXPECT_EQ(destroyed, 2);
}

TEST(ThreadManager, KillBlockingWaitsForEveryDestructorAndFreesQueuedMessages)
{
	Counters counters;
	std::atomic<bool> gate{false};
	ThreadManager manager;
	for(int i = 0; i < 3; ++i)
		manager.addThread(new GatedThread(gate));
	manager.enqueueMessage(CountedMessage());
	manager.enqueueMessage(CountedMessage());
	// The temporaries are gone by now; two messages cloned for three threads leave six.
	EXPECT_EQ(CountedMessage::live, 6);

	std::thread opener(
	    [&]
	    {
		    // Gives a kill that does not wait the time to show itself before the gate opens.
		    std::this_thread::sleep_for(std::chrono::milliseconds(50));
		    EXPECT_EQ(destroyed, 0) << "threads ended before the gate opened";
		    gate = true;
	    });
	manager.killThreadsBlocking();
	EXPECT_EQ(destroyed, 3);
	EXPECT_EQ(CountedMessage::live, 0);
	opener.join();
}

TEST(ThreadManager, ThreadsThatEndAtOnceEndCleanly)
{
	Counters counters;
	// The gate is open from the start, so threads may end while others are still being added.
	std::atomic<bool> gate{true};
	{
		ThreadManager manager;
		for(int i = 0; i < 20; ++i)
			manager.addThread(new GatedThread(gate));
	} // The destructor waits for all of them.
	EXPECT_EQ(destroyed, 20);
}

TEST(ThreadManager, FailedThreadCreationThrowsAndLeavesNothingToWaitFor)
{
	Counters counters;
	std::atomic<bool> gate{true};
	std::mutex m;
	std::set<ThreadMessage*> seen;
	ThreadManager manager;
	manager.addThread(new Receiver(m, seen));

	MyThread::setCreateThreadFuncForTesting(&failingCreate);
	EXPECT_THROW(manager.addThread(new GatedThread(gate)), MyThreadExcep);
	// The replacement is static and would also hit threads created later, in other tests too, if
	// it were not taken back.
	MyThread::setCreateThreadFuncForTesting(nullptr);
	EXPECT_EQ(destroyed, 1) << "the thread that never ran was not freed";

	manager.enqueueMessage(CountedMessage());
	const double t0 = getCurTimeRealSec();
	// If the manager still counted the failed thread, this would wait for an end that never comes.
	manager.killThreadsBlocking();
	EXPECT_LT(getCurTimeRealSec() - t0, kHangSeconds);
	EXPECT_EQ(destroyed, 2);
	EXPECT_EQ(seen.size(), 1u);
	for(ThreadMessage* clone : seen)
		delete clone;
}

TEST(ThreadManager, PauseMessageClonesShareTheSendersObjects)
{
	Mutex m;
	int counter = 0;
	Condition c;
	PauseThreadMessage msg(&m, &counter, &c);
	// The clone must carry the same pointers: a receiver with a mutex or counter of its own could
	// not coordinate with the sender.
	ThreadMessage* copy = msg.clone();
	PauseThreadMessage* pause = dynamic_cast<PauseThreadMessage*>(copy);
	ASSERT_NE(pause, nullptr);
	EXPECT_EQ(pause->mutex, &m);
	EXPECT_EQ(pause->counter, &counter);
	EXPECT_EQ(pause->condition, &c);
	EXPECT_EQ(pause->debugName(), "PauseThreadMessage");
	delete copy;
}
