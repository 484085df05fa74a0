/*
 * Checks what a consumer gets from the queue, in which order, and whether it blocks, times out or
 * wakes. The blocking tests run the other side on a second thread and use short sleeps to let a
 * wait begin. Bounds built on kHangSeconds tell a prompt return from a wait that ran its full
 * time. The unlocked operations are called with the queue's mutex held.
 */
#include "tests/utils/NetworkTestSupport.h"
#include "utils/Clock.h"
#include "utils/Lock.h"
#include "utils/ThreadSafeQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

TEST(ThreadSafeQueue, BlockedConsumerGetsEveryElementInOrder)
{
	ThreadSafeQueue<int> q;
	std::vector<int> got;
	std::thread consumer(
	    [&]
	    {
		    for(int i = 0; i < 3; ++i)
		    {
			    // Would show up in got if dequeue returned without storing an element.
			    int x = -1;
			    q.dequeue(x);
			    got.push_back(x);
		    }
	    });
	std::this_thread::sleep_for(std::chrono::milliseconds(20)); // let the consumer block first
	{
		// Three elements under one lock: only the first append signals.
		Lock lock(q.getMutex());
		q.enqueue(1);
		q.enqueue(2);
		q.enqueue(3);
	}
	// With one signal for three elements, the consumer must take the second and third without
	// waiting for another; otherwise this join hangs.
	consumer.join();
	EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
	EXPECT_TRUE(q.empty());
}

TEST(ThreadSafeQueue, DequeueWithTimeoutOnAnEmptyQueueTimesOut)
{
	ThreadSafeQueue<int> q;
	int out = 42;
	const double t0 = getCurTimeRealSec();
	EXPECT_FALSE(q.dequeueWithTimeout(0.5, out));
	const double waited = getCurTimeRealSec() - t0;
	EXPECT_EQ(out, 42);
	// A little under the 0.5 s asked for, to allow for clock inaccuracy.
	EXPECT_GE(waited, 0.45);
	EXPECT_LT(waited, kHangSeconds);
}

TEST(ThreadSafeQueue, DequeueWithTimeoutTakesWhatIsThereAtOnce)
{
	ThreadSafeQueue<int> q;
	q.enqueue(7);
	q.enqueue(8);
	int out = 0;
	// Time-outs beyond the hang limit: a wait before taking what is there would pass it.
	const double t0 = getCurTimeRealSec();
	EXPECT_TRUE(q.dequeueWithTimeout(2 * kHangSeconds, out));
	EXPECT_EQ(out, 7);
	EXPECT_TRUE(q.dequeueWithTimeout(2 * kHangSeconds, out));
	EXPECT_EQ(out, 8);
	EXPECT_LT(getCurTimeRealSec() - t0, kHangSeconds);
	EXPECT_TRUE(q.empty());
}

TEST(ThreadSafeQueue, DequeueWithTimeoutWakesForAnElementEnqueuedDuringTheWait)
{
	ThreadSafeQueue<int> q;
	std::thread producer(
	    [&]
	    {
		    std::this_thread::sleep_for(std::chrono::milliseconds(30));
		    q.enqueue(5);
	    });
	int out = 0;
	// A wait that did not wake for the element would last its whole time-out, beyond the hang limit.
	const double t0 = getCurTimeRealSec();
	EXPECT_TRUE(q.dequeueWithTimeout(2 * kHangSeconds, out));
	EXPECT_LT(getCurTimeRealSec() - t0, kHangSeconds);
	EXPECT_EQ(out, 5);
	producer.join();
}

TEST(ThreadSafeQueue, UnlockedOperationsUnderTheQueueMutex)
{
	ThreadSafeQueue<int> q;
	for(int i = 1; i <= 3; ++i)
		q.enqueue(i);

	Lock lock(q.getMutex());
	EXPECT_FALSE(q.empty()); // The mutex is recursive: locking operations work under getMutex.
	EXPECT_EQ(std::vector<int>(q.unlockedBegin(), q.unlockedEnd()), (std::vector<int>{1, 2, 3}));

	std::vector<int> drained;
	int x = 0;
	while(!q.unlockedEmpty())
	{
		q.unlockedDequeue(x);
		drained.push_back(x);
	}
	EXPECT_EQ(drained, (std::vector<int>{1, 2, 3}));
	x = 99;
	q.unlockedDequeue(x);
	EXPECT_EQ(x, 99) << "dequeue from an empty queue changed its output";
}

TEST(ThreadSafeQueue, ManyProducersOneConsumerLoseNothing)
{
	ThreadSafeQueue<int> q;
	// Producer p sends p * 2000 to p * 2000 + 1999, so together the four send each number from 0
	// to 7999 once.
	const int producers = 4, per_producer = 2000;
	std::vector<std::thread> threads;
	for(int p = 0; p < producers; ++p)
		threads.emplace_back(
		    [&q, p]
		    {
			    for(int i = 0; i < per_producer; ++i)
				    q.enqueue(p * per_producer + i);
		    });

	// Below every value sent, so that producer 0's first element, 0, also counts as an increase.
	std::vector<int> last(producers, -1);
	long long sum = 0;
	for(int n = 0; n < producers * per_producer; ++n)
	{
		int x = 0;
		// The time-out turns a lost element into a failure instead of an endless wait.
		ASSERT_TRUE(q.dequeueWithTimeout(10.0, x));
		// The value tells its producer: 4500 / 2000 = 2. Order is promised only within one
		// producer, since the four interleave freely.
		const int p = x / per_producer;
		EXPECT_GT(x, last[p]) << "elements of one producer came out of order";
		last[p] = x;
		sum += x;
	}
	for(std::thread& t : threads)
		t.join();
	const long long total = (long long)producers * per_producer;
	// The sum of 0 to 7999 is 8000 * 7999 / 2 = 31996000; a missing element replaced by a repeated
	// one would change it.
	EXPECT_EQ(sum, total * (total - 1) / 2);
	EXPECT_TRUE(q.empty());
}
