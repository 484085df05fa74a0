// World build time (mesh merging, tree builds, object tree, emitters) for a 1M-triangle grid plus 1000 spheres
// and 100 instanced meshes, and nearest-hit throughput of World::traceRay on the built world.
// Run: build with -DTAVRIN_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release, then bench_scene --benchmark_filter=World.
#include "geometry/RayMesh.h"
#include "geometry/RaySphere.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "spectral/UniformSpectrum.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <new>

namespace
{

// Both overrides drop their text, so console writing stays out of the timed build.
class QuietOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// Constructs a T by placement new in a block from SSE::alignedMalloc, aligned to 16 bytes. Such an
// object must not go to plain delete; both callers here hand the pointer straight to an
// AlignedRef<Geometry, 16>.
template <class T, class... Args>
T* newAligned(Args&&... args)
{
	return new(SSE::alignedMalloc(sizeof(T), 16)) T(std::forward<Args>(args)...);
}

// With emission 0, e and base stay null references and the material gets no emission inputs.
// Otherwise the level goes into base while e is a flat 1: diffuse(0.5f, 10) passes base 10 and e
// 1.
Reference<Material> diffuse(float albedo, float emission)
{
	Reference<SpectrumMatParameter> a(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(albedo))));
	Reference<SpectrumMatParameter> e, base;
	if(emission > 0)
	{
		e = Reference<SpectrumMatParameter>(
		    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(1))));
		base = Reference<SpectrumMatParameter>(
		    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(emission))));
	}
	return Reference<Material>(new Diffuse({}, a, {}, {}, base, e, 0, false));
}

// An n x n grid of quads in the plane z = z0 with normals: 2 n^2 triangles.
AlignedRef<Geometry, 16> grid(const std::string& name, int n, float size, float z0)
{
	RayMesh* mesh = newAligned<RayMesh>(name, false, 0u, 0.0, false, 0.0, false, false, false, false, 0.0);
	AlignedRef<Geometry, 16> ref(mesh);
	mesh->addMaterialUsed("m");
	// Vertices go in row by row, so vertex (x, y) has index y * (n + 1) + x, which the triangle
	// loop relies on. The bump adds 0 to 0.04 to z0: x = 3, y = 2 gives 47 % 5 = 2, so 0.02.
	for(int y = 0; y <= n; ++y)
		for(int x = 0; x <= n; ++x)
			mesh->addVertex(Vec3<float>(size * x / n, size * y / n, z0 + 0.01f * ((x * 7 + y * 13) % 5)),
			                Vec3<float>(0, 0, 1));
	for(int y = 0; y < n; ++y)
		for(int x = 0; x < n; ++x)
		{
			// Corners of one quad, counter-clockwise seen from +z, split along the diagonal a-c.
			// For n = 10, x = 3, y = 2 they are a = 25, b = 26, c = 37, d = 36.
			const unsigned int a = y * (n + 1) + x, b = a + 1, c = a + n + 2, d = a + n + 1;
			const unsigned int uv[3] = {0, 0, 0};
			const unsigned int t0[3] = {a, b, c}, t1[3] = {a, c, d};
			mesh->addTriangle(t0, uv, 0);
			mesh->addTriangle(t1, uv, 0);
		}
	mesh->endOfModel();
	return ref;
}

// A single key frame at time 0 with no rotation, so the object stands still at (x, y, z).
qz::Vector<TransformKeyFrame, 16> at(float x, float y, float z)
{
	qz::Vector<TransformKeyFrame, 16> f;
	f.push_back(TransformKeyFrame(0.0, Vec4f(x, y, z, 1), Quat<float>::identity()));
	return f;
}

// The three one-element lists run in parallel, one entry for the single material of the geometry,
// with no IES data. The scale is uniform: the tiles pass 3, which makes their 1-unit grid 3 units
// wide.
std::unique_ptr<Object> object(const AlignedRef<Geometry, 16>& g, const Reference<Material>& m,
                               const qz::Vector<TransformKeyFrame, 16>& f, float scale = 1)
{
	EmitterScale es;
	return std::make_unique<Object>(g, f, Matrix3<float>(scale, 0, 0, 0, scale, 0, 0, 0, scale),
	                                std::vector<Reference<Material>>(1, m), std::vector<EmitterScale>(1, es),
	                                std::vector<const IESDatum*>(1, nullptr));
}

// The fixed seed gives repeated calls in one program the same layout, so iterations are
// comparable. With build false the world is returned unbuilt, leaving the caller to time the build
// itself.
std::unique_ptr<World> makeWorld(ThreadContext& context, bool build)
{
	auto world = std::make_unique<World>();
	const Reference<Material> grey = diffuse(0.5f, 0), lamp = diffuse(0.5f, 10);
	MTwister rng(1);
	// 2 * 707 * 707 = 999,698 triangles. The grid starts at its own origin, so the shift by -50
	// centres its 100 units on x = y = 0.
	world->insertObject(object(grid("floor", 707, 100, 0), grey, at(-50, -50, 0)));
	for(int i = 0; i < 1000; ++i)
		world->insertObject(
		    object(AlignedRef<Geometry, 16>(newAligned<RaySphere>(0.5 + rng.unitRandom())), grey,
		           at(rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, rng.unitRandom() * 20)));
	// One geometry of 200 triangles shared by 100 objects that differ only in position, whereas
	// each sphere above has a geometry of its own.
	const AlignedRef<Geometry, 16> tile = grid("tile", 10, 1, 0);
	for(int i = 0; i < 100; ++i)
		world->insertObject(object(tile, grey, at(rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, 25), 3));
	world->insertObject(object(grid("lamp", 4, 10, 40), lamp, at(0, 0, 0)));
	world->setBackgroundMaterial(diffuse(0, 1));
	if(build)
	{
		RendererSettings settings;
		settings.cache_trees = false;
		QuietOutput out;
		world->build(context, false, "", false, 600, settings, out, 0, 1);
	}
	return world;
}

void BM_WorldBuild(benchmark::State& state)
{
	ThreadContext context;
	for(auto _ : state)
	{
		// Scene creation is kept off the clock. Each iteration needs a fresh world, because the
		// timed call must start from an unbuilt one.
		state.PauseTiming();
		std::unique_ptr<World> world = makeWorld(context, false);
		RendererSettings settings;
		settings.cache_trees = false;
		QuietOutput out;
		state.ResumeTiming();
		world->build(context, false, "", false, 600, settings, out, 0, 1);
		state.PauseTiming();
		// Destroyed while the clock is paused; left to the end of the scope, the teardown would be
		// timed.
		world.reset();
		state.ResumeTiming();
	}
}
BENCHMARK(BM_WorldBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// The world is built once before the loop, but drawing the random numbers and making the ray are
// timed along with the trace.
void BM_WorldTraceRay(benchmark::State& state)
{
	ThreadContext context;
	std::unique_ptr<World> world = makeWorld(context, true);
	MTwister rng(2);
	double sum = 0;
	for(auto _ : state)
	{
		// Height 30 lies above the tiles at 25 and below the lamp at 40. The direction's z is
		// negative, so the rays head down into the scene and away from the lamp.
		const Vec4f o(rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, 30, 1);
		const Vec4f d = normalise(Vec4f(rng.unitRandom() - 0.5f, rng.unitRandom() - 0.5f, -1, 0));
		Ray ray;
		World::makeRay(o, d, ray);
		FullHitInfo hit;
		sum += world->traceRay(ray, 0, context, nullptr, 0xFFFFFFFF, hit);
	}
	benchmark::DoNotOptimize(sum);
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorldTraceRay);

} // namespace
