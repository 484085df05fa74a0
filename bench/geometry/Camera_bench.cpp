/*
 * Times a camera's forward and reverse ray mappings. Both benchmarks build the same camera once,
 * outside the timed loop, then in each iteration carry a random image point to the sensor, a
 * random sample to the lens and the pair to an exit direction. The second one sends that direction
 * back through the lens to find a sensor point again, so its figure includes the forward work as
 * well as the random numbers.
 */
#include "geometry/Camera.h"
#include "graphics/CircularAperture.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

std::unique_ptr<Camera> makeCamera()
{
	// One key frame is enough because the benchmarks pass time 0 in their camera calls.
	qz::Vector<TransformKeyFrame, 16> frames;
	frames.push_back(TransformKeyFrame(0, Vec4f(1, -3, 2, 1), Quat<float>::identity()));
	return std::make_unique<Camera>(frames, Vec3<double>(0, 0, 1), normalise(Vec3<double>(0.2, 1, -0.1)), 0.01, 3.0,
	                                0.036, 0.024, 0.05, 0, 0, false, false, 0, 0, 0, 0, 1.0 / 30,
	                                std::make_unique<CircularAperture>(Array2d<float>()), "", 0, 0, false);
}

} // namespace

// Camera rays per second: image point to sensor, lens sample, exit direction (what a sampler does per path).
static void BM_CameraRay(benchmark::State& state)
{
	const std::unique_ptr<Camera> cam = makeCamera();
	MTwister rng(1);
	for(auto _ : state)
	{
		Vec4f s_cs, s_ws, l_cs, l_ws;
		cam->sensorPosForImCoords(Vec2<double>(rng.unitRandom(), rng.unitRandom()), 0, s_cs, s_ws);
		cam->sampleLensPos(Vec2<float>(rng.unitRandom(), rng.unitRandom()), 0, l_cs, l_ws);
		const Vec4f dir = cam->lensExitDir(s_cs, l_cs, 0);
		benchmark::DoNotOptimize(dir);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CameraRay);

// The reverse mapping of bidirectional connections.
static void BM_CameraIncidentRay(benchmark::State& state)
{
	const std::unique_ptr<Camera> cam = makeCamera();
	MTwister rng(2);
	for(auto _ : state)
	{
		Vec4f s_cs, s_ws, l_cs, l_ws;
		cam->sensorPosForImCoords(Vec2<double>(rng.unitRandom(), rng.unitRandom()), 0, s_cs, s_ws);
		cam->sampleLensPos(Vec2<float>(rng.unitRandom(), rng.unitRandom()), 0, l_cs, l_ws);
		const Vec4f dir = cam->lensExitDir(s_cs, l_cs, 0);
		bool hits;
		Vec4f back_cs, back_ws;
		// The exit direction leaves the camera, so it is negated to make a ray arriving at the
		// same lens point.
		cam->sensorPosForLensIncidentRay(l_ws, -dir, 0, hits, back_cs, back_ws);
		benchmark::DoNotOptimize(back_cs);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CameraIncidentRay);
