// The batched ray tracer and the ray-batch protocol: records, the CPU tracer against the world's own trace,
// its tracing by helper threads, the slot partition, and the tracer thread's hand-over, kill and failure paths.
#include "TestScenes.h"

#include "geometry/ObjectTree.h"
#include "integrators/BatchedTracerThread.h"
#include "integrators/CPUBatchedRayTracer.h"
#include "integrators/RayBatch.h"
#include "utils/Exception.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/PlatformUtils.h"
#include "utils/ThreadManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

using namespace testscenes;

namespace
{
std::vector<ObjectInterface*> objectsOf(const World& world)
{
	return std::vector<ObjectInterface*>(world.objects.begin(), world.objects.end());
}

BatchedRayTracerRay makeRay(const Vec3<float>& o, const Vec3<float>& d)
{
	const Vec4f n = normalise(Vec4f(d.x, d.y, d.z, 0));
	return BatchedRayTracerRay{{o.x, o.y, o.z}, 0.5f, {n.x, n.y, n.z, 0.0f}};
}

// Slot arrays from new[]; counts traces; throws from traceRays when asked.
class FakeTracer final : public BatchedRayTracer
{
public:
	void init(const std::vector<ObjectInterface*>&, PrintOutput&, int) override {}
	RayArrays allocRayBatch(int n) override
	{
		if(fail_alloc || n == 0)
			return RayArrays(nullptr, nullptr);
		return RayArrays(new BatchedRayTracerRay[n], new BatchedRayTracerResult[n]);
	}
	void freeRayBatch(RayArrays a) override
	{
		delete[] a.first;
		delete[] a.second;
	}
	void shutdown() override {}
	void traceRays(int, const BatchedRayTracerRay*, BatchedRayTracerResult*) override
	{
		++num_traces;
		if(throw_on_trace)
			throw Tavrin::Exception("trace failed");
	}

	std::atomic<int> num_traces{0};
	bool throw_on_trace = false;
	bool fail_alloc = false;
};

int32_t lastCode(ThreadSafeQueue<SingleBatch::Message>& q)
{
	Lock lock(q.getMutex());
	int32_t code = -1;
	for(auto it = q.unlockedBegin(); it != q.unlockedEnd(); ++it)
		code = it->code;
	return code;
}
} // namespace

TEST(BatchedRayTracerRecords, DummyRayAndLayout)
{
	const BatchedRayTracerRay d = BatchedRayTracerRay::dummy();
	EXPECT_EQ(d.origin[0], -666.0f);
	EXPECT_EQ(d.origin[2], -666.0f);
	EXPECT_EQ(d.time, -1.0f);
	EXPECT_EQ(d.dir[0], 1.0f);
	EXPECT_EQ(d.dir[3], 0.0f);
	EXPECT_EQ(sizeof(BatchedRayTracerRay) * 4, 128u); // arrays of records pack without padding
	EXPECT_EQ(sizeof(BatchedRayTracerResult) * 4, 128u);
}

TEST(CPUBatchedRayTracer, MatchesTheWorldsTraceAndReportsMisses)
{
	Scene scene;
	quadLightOverPlane(scene, 0.5f, 1.0f, 3.0f, 1.0f);
	const World& world = *scene.world;
	CPUBatchedRayTracer tracer;
	SilentOutput out;
	tracer.init(objectsOf(world), out, -1);
	// The tree holds what the world's holds: the camera's lens object, never hit, shapes no node.
	EXPECT_EQ(tracer.getTree().getLeafObjects(), world.object_tree->getLeafObjects());
	EXPECT_EQ(tracer.getTree().getNodes().size(), world.object_tree->getNodes().size());

	const BatchedRayTracerRay rays[] = {
	    makeRay(Vec3<float>(0, -5, 1), Vec3<float>(0.1f, 1, -0.3f)),  // the floor
	    makeRay(Vec3<float>(0.2f, 0.1f, 0.5f), Vec3<float>(0, 0, 1)), // the light from below
	    makeRay(Vec3<float>(0, -5, 1), Vec3<float>(0, -1, 0.2f)),     // away from everything
	    makeRay(Vec3<float>(5, 0, 0), Vec3<float>(0, 0, -1)),         // starts on the floor: no hit at 0
	    BatchedRayTracerRay::dummy(),
	};
	const int n = (int)(sizeof(rays) / sizeof(rays[0]));
	BatchedRayTracer::RayArrays arrays = tracer.allocRayBatch(n);
	ASSERT_EQ((uintptr_t)arrays.first % 64, 0u);
	ASSERT_EQ((uintptr_t)arrays.second % 64, 0u);
	for(int i = 0; i < n; ++i)
		arrays.first[i] = rays[i];
	tracer.traceRays(n, arrays.first, arrays.second);

	for(int i = 0; i < 4; ++i)
	{
		SCOPED_TRACE(i);
		const BatchedRayTracerResult& r = arrays.second[i];
		Ray ray;
		World::makeRay(Vec4f(rays[i].origin[0], rays[i].origin[1], rays[i].origin[2], 1),
		               Vec4f(rays[i].dir[0], rays[i].dir[1], rays[i].dir[2], 0), ray);
		FullHitInfo hit;
		const double d = world.traceRay(ray, 0.5, scene.context, nullptr, 0xFFFFFFFF, hit);
		if(!hit.hit_object)
		{
			EXPECT_EQ(r.object_index, 0);
			EXPECT_EQ(r.sub_elem_index, 0u);
			EXPECT_EQ(r.distance, -1.0f);
			EXPECT_EQ(r.u, 0.0f);
			EXPECT_EQ(r.v, 0.0f);
		}
		else
		{
			EXPECT_EQ(r.object_index, hit.hit_object->getObjectIndex());
			EXPECT_EQ(r.sub_elem_index, hit.hit_info.sub_elem_index);
			EXPECT_FLOAT_EQ(r.distance, (float)d);
			EXPECT_FLOAT_EQ(r.u, hit.hit_info.sub_elem_coords.x);
			EXPECT_FLOAT_EQ(r.v, hit.hit_info.sub_elem_coords.y);
		}
	}
	EXPECT_GT(arrays.second[0].distance, 0.0f);
	EXPECT_GT(arrays.second[1].distance, 0.0f);
	EXPECT_EQ(arrays.second[2].distance, -1.0f);
	EXPECT_EQ(arrays.second[3].distance, -1.0f);
	EXPECT_EQ(arrays.second[4].object_index, 0); // the dummy slot
	EXPECT_EQ(arrays.second[4].distance, -1.0f);
	tracer.freeRayBatch(arrays);
	EXPECT_EQ(tracer.allocRayBatch(0), BatchedRayTracer::RayArrays(nullptr, nullptr));
	tracer.shutdown();
}

// A slot's fourth direction component bounds its query: the nearest hit short of the limit, exactly as the
// unbounded slot reports it, else a miss (a hit exactly at the limit included).
// A positive limit L asks for the nearest hit short of L, a negative one -L whether there is one (reported as a
// hit on object 0 at distance 0).
TEST(CPUBatchedRayTracer, BoundedAndOcclusionSlotsSeeOnlyHitsShortOfTheirLimit)
{
	Scene scene;
	quadLightOverPlane(scene, 0.5f, 1.0f, 3.0f, 1.0f);
	CPUBatchedRayTracer tracer;
	SilentOutput out;
	tracer.init(objectsOf(*scene.world), out, -1);
	ThreadContext context;
	// Down through the light onto the floor, and down onto the floor beside the light.
	for(const BatchedRayTracerRay& ray : {makeRay(Vec3<float>(0.1f, 0.1f, 5), Vec3<float>(0, 0.05f, -1)),
	                                      makeRay(Vec3<float>(3, 0, 1), Vec3<float>(0.1f, 0, -1))})
	{
		BatchedRayTracerResult nearest;
		CPUBatchedRayTracer::traceRay(tracer.getTree(), context, ray, nearest);
		ASSERT_GT(nearest.distance, 0.0f);
		const float d = nearest.distance;
		for(const float limit : {0.0f, d * 0.5f, d, std::nextafter(d, 1e30f), d + 0.5f, 100.0f})
		{
			SCOPED_TRACE(testing::Message() << "origin z " << ray.origin[2] << " limit " << limit);
			BatchedRayTracerRay bounded = ray;
			bounded.dir[3] = limit;
			BatchedRayTracerResult r;
			r.distance = -7.0f;
			CPUBatchedRayTracer::traceRay(tracer.getTree(), context, bounded, r);
			if(limit == 0 || limit > d)
			{
				EXPECT_EQ(r.object_index, nearest.object_index);
				EXPECT_EQ(r.sub_elem_index, nearest.sub_elem_index);
				EXPECT_EQ(r.distance, nearest.distance);
				EXPECT_EQ(r.u, nearest.u);
				EXPECT_EQ(r.v, nearest.v);
			}
			else
			{
				EXPECT_EQ(r.object_index, 0);
				EXPECT_EQ(r.distance, -1.0f);
			}
			if(limit == 0)
				continue;
			BatchedRayTracerRay occlusion = ray;
			occlusion.dir[3] = -limit;
			BatchedRayTracerResult o{7, 7, -7.0f, 7, 7, {0, 0, 0}};
			CPUBatchedRayTracer::traceRay(tracer.getTree(), context, occlusion, o);
			EXPECT_EQ(o.object_index, 0);
			EXPECT_EQ(o.sub_elem_index, 0u);
			EXPECT_EQ(o.distance, limit > d ? 0.0f : -1.0f);
			EXPECT_EQ(o.u, 0.0f);
			EXPECT_EQ(o.v, 0.0f);
		}
	}
	tracer.shutdown();
}

// The CPU tracer over a quad light above a plane, shut down at the end.
struct PlaneTracer
{
	explicit PlaneTracer(int threads)
	    : tracer(threads)
	{
		quadLightOverPlane(scene, 0.5f, 1.0f, 3.0f, 1.0f);
		SilentOutput out;
		tracer.init(objectsOf(*scene.world), out, -1);
	}
	~PlaneTracer() { tracer.shutdown(); }
	Scene scene;
	CPUBatchedRayTracer tracer;
};

// Rays fanned over the floor and the light of the test scene, and the results of tracing them one by one.
struct FanOfRays
{
	explicit FanOfRays(int n)
	    : rays(n)
	    , expected(n)
	    , results(n)
	{
		for(int i = 0; i < n; ++i)
			rays[i] = makeRay(Vec3<float>(0, -5, 1), Vec3<float>(0.3f * std::sin(0.01f * i), 1, -0.4f + 0.0005f * i));
	}
	void expect(const qz::ObjectTree& tree)
	{
		ThreadContext context;
		for(size_t i = 0; i < rays.size(); ++i)
			CPUBatchedRayTracer::traceRay(tree, context, rays[i], expected[i]);
	}
	// Slots [0, n) hold the expected results and the others still hold `untouched`.
	void check(int n) const
	{
		int wrong = 0, stale = 0;
		for(int i = 0; i < (int)rays.size(); ++i)
			if(i < n)
				wrong += results[i].object_index != expected[i].object_index ||
				         results[i].distance != expected[i].distance || results[i].u != expected[i].u;
			else
				stale += results[i].distance != -7.0f;
		EXPECT_EQ(wrong, 0);
		EXPECT_EQ(stale, 0);
	}
	void clear()
	{
		for(BatchedRayTracerResult& r : results)
			r.distance = -7.0f;
	}
	std::vector<BatchedRayTracerRay> rays;
	std::vector<BatchedRayTracerResult> expected, results;
};

TEST(CPUBatchedRayTracer, WithoutHelpersTheCallerTracesEverySlot)
{
	PlaneTracer plane(1);
	CPUBatchedRayTracer& tracer = plane.tracer;
	EXPECT_EQ(tracer.getNumHelpers(), 0);
	// Fewer slots than a chunk, a chunk, and chunks with a short last one.
	for(int n : {2, CPUBatchedRayTracer::CHUNK_SLOTS, 3 * CPUBatchedRayTracer::CHUNK_SLOTS + 5})
	{
		SCOPED_TRACE(n);
		FanOfRays fan(n + 3);
		fan.expect(tracer.getTree());
		fan.clear();
		tracer.traceRays(n, fan.rays.data(), fan.results.data());
		fan.check(n);
		EXPECT_GT(fan.results[0].distance, 0.0f);
	}
}

// With helpers attached the calling thread only waits: the helpers' threads trace every slot once, and a trace
// that no helper takes up is cut short or handed back to the caller when the helpers stop.
TEST(CPUBatchedRayTracerThreads, HelpersTraceEverySlotWhileTheCallerWaits)
{
	PlaneTracer plane(3);
	CPUBatchedRayTracer& tracer = plane.tracer;
	tracer.attachHelpers(3);
	EXPECT_EQ(tracer.getNumHelpers(), 3);
	const int n = 40 * CPUBatchedRayTracer::CHUNK_SLOTS + 17;
	FanOfRays fan(n + 2);
	fan.expect(tracer.getTree());

	fan.clear();
	tracer.startTrace(n, fan.rays.data(), fan.results.data());
	EXPECT_EQ(tracer.finishTrace(0.05), CPUBatchedRayTracer::TraceState::RUNNING); // nobody has helped yet
	fan.check(0);
	std::vector<std::thread> helpers;
	for(int h = 0; h < 3; ++h)
		helpers.emplace_back([&tracer, h] { tracer.help(h, nullptr); });
	EXPECT_EQ(tracer.finishTrace(-1), CPUBatchedRayTracer::TraceState::DONE);
	for(std::thread& t : helpers)
		t.join();
	fan.check(n);
	tracer.help(0, nullptr); // no trace in progress: returns at once

	// Cut short before any helper came: nothing traced.
	fan.clear();
	tracer.startTrace(n, fan.rays.data(), fan.results.data());
	tracer.cutShort();
	EXPECT_EQ(tracer.finishTrace(-1), CPUBatchedRayTracer::TraceState::CUT_SHORT);
	fan.check(0);

	// The helpers stop during a trace: it ends cut short, and later traces run on the caller.
	fan.clear();
	tracer.startTrace(n, fan.rays.data(), fan.results.data());
	std::thread stopper([&tracer] { tracer.stopHelping(); });
	EXPECT_EQ(tracer.finishTrace(-1), CPUBatchedRayTracer::TraceState::CUT_SHORT);
	stopper.join();
	EXPECT_EQ(tracer.getNumHelpers(), 0);
	tracer.traceRays(n, fan.rays.data(), fan.results.data());
	fan.check(n);
}

TEST(RayBatch, SlotRangesAreDisjointInsideTheBatchAndCoverIt)
{
	// Up to 749 threads the first range start of every thread lies inside the batch; from 750 on the last
	// threads get empty ranges instead of ranges past the end.
	for(unsigned int n : {1u, 2u, 3u, 8u, 749u, 750u, 1000u, 524288u, 600000u})
	{
		SCOPED_TRACE(n);
		unsigned int next = 0;
		for(unsigned int i = 0; i < n; ++i)
		{
			unsigned int first = 0, count = 0;
			RayBatch::slotRange(RayBatch::NUM_SLOTS, n, i, first, count);
			ASSERT_LE(first + count, RayBatch::NUM_SLOTS);
			if(count > 0)
			{
				ASSERT_EQ(first, next);
				next = first + count;
			}
		}
		EXPECT_EQ(next, RayBatch::NUM_SLOTS);
	}
	unsigned int first = 0, count = 0;
	RayBatch::slotRange(RayBatch::NUM_SLOTS, 3, 2, first, count);
	EXPECT_EQ(first, 2 * (524288u / 3 + 1));
	EXPECT_EQ(count, 524288u - first);
}

TEST(RayBatch, FailedSlotAllocationThrows)
{
	FakeTracer tracer;
	tracer.fail_alloc = true;
	try
	{
		RayBatch batch(2, &tracer, 16);
		FAIL() << "no exception";
	}
	catch(const Tavrin::Exception& e)
	{
		EXPECT_EQ(e.what(), "Failed to allocate a ray batch of 16 slots.");
	}
}

TEST(BatchedTracerThread, FirstTwoPassesDoNotWaitAndTheThirdWaitsForTheTrace)
{
	FakeTracer tracer;
	RayBatch batch(1, &tracer, 8);
	ThreadSafeQueue<ThreadMessage*> commands;
	ASSERT_TRUE(batch.waitForTurn(0, 0, &commands));
	batch.getBatch(0).traced.store(0);
	batch.getBatch(0).tracer_queue.enqueue(SingleBatch::Message{SingleBatch::WRITTEN});
	ASSERT_TRUE(batch.waitForTurn(1, 0, &commands));
	batch.getBatch(1).traced.store(0);
	batch.getBatch(1).tracer_queue.enqueue(SingleBatch::Message{SingleBatch::WRITTEN});

	// Batch 0 has not been traced: a producer with a command waiting gives up after its wait.
	KillThreadMessage kill;
	commands.enqueue(&kill);
	EXPECT_FALSE(batch.waitForTurn(0, 0, &commands));
	ThreadMessage* m = nullptr;
	commands.dequeue(m);

	ThreadManager threads;
	threads.addThread(new BatchedTracerThread(&tracer, &batch, 1));
	EXPECT_TRUE(batch.waitForTurn(0, 0, nullptr));
	EXPECT_TRUE(batch.waitForTurn(1, 0, nullptr));
	EXPECT_EQ(tracer.num_traces.load(), 2);
	EXPECT_EQ(batch.getBatch(0).traced.load(), 1);
	threads.killThreadsBlocking();
}

TEST(BatchedTracerThread, KillWhileWaitingLeavesAbortInEveryProducerQueue)
{
	for(int producers : {0, 1, 3})
	{
		SCOPED_TRACE(producers);
		FakeTracer tracer;
		RayBatch batch(producers, &tracer, 8);
		{
			ThreadManager threads;
			threads.addThread(new BatchedTracerThread(&tracer, &batch, producers));
			PlatformUtils::Sleep(50);      // let it reach its wait
			threads.killThreadsBlocking(); // a hang here is the failure
		}
		EXPECT_EQ(tracer.num_traces.load(), 0);
		EXPECT_TRUE(batch.hasEnded());
		for(unsigned int b = 0; b < 2; ++b)
			for(int p = 0; p < producers; ++p)
				EXPECT_EQ(lastCode(*batch.getBatch(b).producer_queues[p]), SingleBatch::ABORT) << b << " " << p;
		for(int p = 0; p < producers; ++p)
		{
			EXPECT_FALSE(batch.waitForTurn(0, p, nullptr));
			EXPECT_FALSE(batch.waitForTurn(1, p, nullptr));
		}
	}
}

TEST(BatchedTracerThread, TracerExceptionReleasesEveryProducer)
{
	FakeTracer tracer;
	tracer.throw_on_trace = true;
	RayBatch batch(2, &tracer, 8);
	ThreadManager threads;
	threads.addThread(new BatchedTracerThread(&tracer, &batch, 2));
	// Producer 1 takes its free turn at batch 1 before batch 0 is complete: once batch 0 is written the trace
	// may fail at any moment, and no turn is given after that.
	ASSERT_TRUE(batch.waitForTurn(1, 1, nullptr));
	for(int p = 0; p < 2; ++p)
	{
		ASSERT_TRUE(batch.waitForTurn(0, p, nullptr));
		batch.getBatch(0).traced.store(0);
		batch.getBatch(0).tracer_queue.enqueue(SingleBatch::Message{SingleBatch::WRITTEN});
	}
	// The trace fails: producer 1 waiting on batch 0 again (after batch 1) is released, not left blocked.
	EXPECT_FALSE(batch.waitForTurn(0, 1, nullptr));
	EXPECT_FALSE(batch.waitForTurn(0, 0, nullptr));
	EXPECT_TRUE(batch.hasEnded());
	EXPECT_EQ(tracer.num_traces.load(), 1);
}

// With the CPU tracer the producer that waits for its batch traces it; a kill while a trace waits for
// helpers ends the thread without reporting the batch as traced.
TEST(BatchedTracerThread, WaitingProducersTraceAndAKillDuringAnUnhelpedTraceReportsNothing)
{
	PlaneTracer plane(1);
	CPUBatchedRayTracer& tracer = plane.tracer;
	const int n = 2 * CPUBatchedRayTracer::CHUNK_SLOTS + 3;
	FanOfRays fan(n);
	fan.expect(tracer.getTree());
	{
		RayBatch batch(1, &tracer, n);
		EXPECT_EQ(batch.getHelpedTracer(), &tracer);
		for(unsigned int b = 0; b < 2; ++b)
		{
			ASSERT_TRUE(batch.waitForTurn(b, 0, nullptr));
			SingleBatch& B = batch.getBatch(b);
			std::copy(fan.rays.begin(), fan.rays.end(), B.rays);
			for(int i = 0; i < n; ++i)
				B.results[i].distance = -7.0f;
			B.traced.store(0);
			B.tracer_queue.enqueue(SingleBatch::Message{SingleBatch::WRITTEN});
		}
		ThreadManager threads;
		threads.addThread(new BatchedTracerThread(&tracer, &batch, 1));
		ASSERT_TRUE(batch.waitForTurn(0, 0, nullptr));
		std::copy(batch.getBatch(0).results, batch.getBatch(0).results + n, fan.results.begin());
		fan.check(n);

		// Batch 1's trace begins (HELP arrives) and waits for the producer, which does not come.
		ThreadSafeQueue<SingleBatch::Message>& q = *batch.getBatch(1).producer_queues[0];
		while(q.empty())
			PlatformUtils::Sleep(1);
		threads.killThreadsBlocking(); // a hang here is the failure
		std::vector<int32_t> codes;
		{
			Lock lock(q.getMutex());
			for(auto it = q.unlockedBegin(); it != q.unlockedEnd(); ++it)
				codes.push_back(it->code);
		}
		EXPECT_EQ(codes, (std::vector<int32_t>{SingleBatch::HELP, SingleBatch::ABORT}));
		EXPECT_EQ(batch.getBatch(1).traced.load(), 0);
		EXPECT_EQ(batch.getBatch(1).results[0].distance, -7.0f);
		EXPECT_FALSE(batch.waitForTurn(1, 0, nullptr));
	}
}
