#include "CountedMessage.h"
#include "NetworkTestSupport.h"

#include "utils/Clock.h"
#include "utils/KillThreadMessage.h"
#include "utils/MessageableThread.h"
#include "utils/ThreadShouldAbortCallback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
// A thread object that is never launched: the test calls waitForPeriod on its own thread.
class Waiter : public MessageableThread
{
public:
	explicit Waiter(ThreadSafeQueue<ThreadMessage*>* q) { set(nullptr, q); }
	void run() override {}
};

void drain(ThreadSafeQueue<ThreadMessage*>& q)
{
	ThreadMessage* m = nullptr;
	while(q.dequeueWithTimeout(0.0, m))
		delete m;
}
} // namespace

// Returning at once, the wait reads nothing: a wait that went on would take the message and end at the kill. The
// period is beyond the hang limit, so a wait that sleeps without reading fails too.
TEST(MessageableThread, WaitForPeriodReturnsAtOnceWhenNotRunning)
{
	ThreadSafeQueue<ThreadMessage*> q;
	Waiter w(&q);
	q.enqueue(new CountedMessage());
	q.enqueue(new KillThreadMessage());
	bool keep_running = false;
	const double t0 = getCurTimeRealSec();
	w.waitForPeriod(2 * kHangSeconds, keep_running);
	EXPECT_LT(getCurTimeRealSec() - t0, kHangSeconds);
	EXPECT_FALSE(keep_running);
	ThreadMessage* m = nullptr;
	ASSERT_TRUE(q.dequeueWithTimeout(0.0, m));
	EXPECT_NE(dynamic_cast<CountedMessage*>(m), nullptr);
	delete m;
	ASSERT_TRUE(q.dequeueWithTimeout(0.0, m));
	EXPECT_NE(dynamic_cast<KillThreadMessage*>(m), nullptr);
	delete m;
	EXPECT_TRUE(q.empty());
}

TEST(MessageableThread, WaitForPeriodWaitsAtLeastOneSlice)
{
	ThreadSafeQueue<ThreadMessage*> q;
	Waiter w(&q);
	bool keep_running = true;
	const double t0 = getCurTimeRealSec();
	w.waitForPeriod(0.05, keep_running);
	const double waited = getCurTimeRealSec() - t0;
	EXPECT_GE(waited, 0.09);
	EXPECT_LT(waited, 1.0);
	EXPECT_TRUE(keep_running);
}

TEST(MessageableThread, KillEndsALongWaitAndOtherMessagesAreDeleted)
{
	ThreadSafeQueue<ThreadMessage*> q;
	Waiter w(&q);
	std::thread sender(
	    [&]
	    {
		    std::this_thread::sleep_for(std::chrono::milliseconds(30));
		    q.enqueue(new CountedMessage());
		    std::this_thread::sleep_for(std::chrono::milliseconds(30));
		    q.enqueue(new KillThreadMessage());
	    });
	bool keep_running = true;
	const double t0 = getCurTimeRealSec();
	w.waitForPeriod(10.0, keep_running);
	const double waited = getCurTimeRealSec() - t0;
	sender.join();
	EXPECT_FALSE(keep_running);
	EXPECT_LT(waited, 10.0); // the kill ended the wait, not the end of its period
	EXPECT_EQ(CountedMessage::live, 0);
	EXPECT_TRUE(q.empty());
}

TEST(MessageableThread, ShouldAbortDrainsTheInbox)
{
	struct Case
	{
		bool with_kill;
		bool kill_first;
	};
	for(const Case c : {Case{true, false}, Case{true, true}, Case{false, false}})
	{
		ThreadSafeQueue<ThreadMessage*> q;
		if(c.with_kill && c.kill_first)
			q.enqueue(new KillThreadMessage());
		q.enqueue(new CountedMessage());
		q.enqueue(nullptr); // Null entries are skipped.
		q.enqueue(new CountedMessage());
		if(c.with_kill && !c.kill_first)
			q.enqueue(new KillThreadMessage());

		ThreadShouldAbortCallback callback(&q);
		EXPECT_EQ(callback.shouldAbort(), c.with_kill);
		EXPECT_TRUE(q.empty());
		EXPECT_EQ(CountedMessage::live, 0);
		EXPECT_FALSE(callback.shouldAbort()) << "a kill was answered twice";
		drain(q);
	}
}

TEST(MessageableThread, MessagesCloneToTheirOwnType)
{
	KillThreadMessage kill;
	ThreadMessage* copy = kill.clone();
	EXPECT_NE(dynamic_cast<KillThreadMessage*>(copy), nullptr);
	EXPECT_EQ(copy->debugName(), "KillThreadMessage");
	delete copy;
}
