/*
 * Measures an object tree over many translated copies of one sphere, for closest-hit rays, any-hit
 * rays and building. InstanceScene scatters the instances, builds the tree over them and prepares
 * a fixed set of rays, so the ray benchmarks time only traversal and the intersection calls it
 * makes. The tree works through the ObjectInterface methods of each instance, which reject a ray
 * by its box before handing a shifted copy of it to the shared sphere. Fixed random seeds give the
 * same scene and rays on every run.
 */
#include "geometry/ObjectInterface.h"
#include "geometry/ObjectTree.h"
#include "geometry/Ray.h"
#include "geometry/RaySphere.h"
#include "geometry/ThreadContext.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace
{

class SilentOutput : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// A translated instance of a shared sphere: box test, then the sphere in object space.
class SphereInstance : public ObjectInterface
{
public:
	SphereInstance(const RaySphere* sphere_, const Vec4f& offset_, int index_)
	    : sphere(sphere_)
	    , offset(offset_)
	    , index(index_)
	{
		// The offset has w = 0 and the corner terms have w = 1, so the box corners come out as
		// points.
		const float r = sphere->getBoundingRadius();
		box = qz::AABBox(offset + Vec4f(-r, -r, -r, 1), offset + Vec4f(r, r, r, 1));
	}
	bool isNonNullAtHit(ThreadContext&, const Ray&, double, unsigned int, float, float) const override { return true; }
	qz::AABBox getWorldAABBox() const override { return box; }
	int getObjectIndex() const override { return index; }
	float getGeometryBoundingRadius() const override { return sphere->getBoundingRadius(); }
	float traceRay(const Ray& ray, float max_t, double, ThreadContext& context, unsigned int ignore_tri,
	               HitInfo& hit) const override
	{
		if(!boxHit(ray, max_t))
			return -1;
		// Moving the ray start by minus the offset stands in for moving the sphere. Direction and
		// reciprocals stay valid because there is no rotation or scale, and for the same reason
		// the returned distance needs no conversion.
		Ray local = ray;
		local.start_pos = ray.start_pos - offset;
		return (float)sphere->traceRay(local, max_t, context, nullptr, ignore_tri, hit);
	}
	bool doesFiniteRayHit(const Ray& ray, float max_t, double, ThreadContext& context,
	                      unsigned int ignore_tri) const override
	{
		if(!boxHit(ray, max_t))
			return false;
		Ray local = ray;
		local.start_pos = ray.start_pos - offset;
		return sphere->doesFiniteRayHit(local, max_t, context, nullptr, ignore_tri);
	}

private:
	bool boxHit(const Ray& ray, float max_t) const
	{
		// Slab test: each axis gives the distances at which the ray crosses the two box planes,
		// and min and max order them whatever the sign of the direction. A box from 2 to 4 along a
		// +x ray gives near 2 and far 4; with max_t = 1 far becomes 1 and the box is missed. Only
		// x, y and z are read, since w is 0 times the reciprocal of a zero w.
		const Vec4f t0 = (box.min - ray.start_pos) * ray.recip_unit_dir;
		const Vec4f t1 = (box.max - ray.start_pos) * ray.recip_unit_dir;
		const Vec4f lo = min(t0, t1), hi = max(t0, t1);
		const float near_t = std::max(std::max(lo.x, lo.y), std::max(lo.z, 0.0f));
		const float far_t = std::min(std::min(hi.x, hi.y), std::min(hi.z, max_t));
		return near_t <= far_t;
	}

	const RaySphere* sphere;
	Vec4f offset;
	int index;
	qz::AABBox box;
};

struct InstanceScene
{
	explicit InstanceScene(int n)
	    : sphere(0.4)
	{
		MTwister rng(1);
		for(int i = 0; i < n; ++i)
		{
			const Vec4f p(rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, 0);
			objects.push_back(std::make_unique<SphereInstance>(&sphere, p, i));
			tree.insertObject(objects.back().get());
		}
		SilentOutput out;
		tree.build(out);
		for(int i = 0; i < 4096; ++i)
		{
			Ray r;
			r.min_t = 0;
			r.start_pos =
			    Vec4f(rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, rng.unitRandom() * 100 - 50, 1);
			r.unit_dir = normalise(Vec4f(rng.unitRandom() - 0.5f, rng.unitRandom() - 0.5f, rng.unitRandom() - 0.5f, 0));
			r.recip_unit_dir = Vec4f(1, 1, 1, 1) / r.unit_dir;
			rays.push_back(r);
		}
	}
	// The instances point at this sphere and the tree is given pointers to the instances, so the
	// members are declared in that order: destruction runs backwards and the tree goes first.
	// Moving an InstanceScene would leave the instances pointing at the old sphere.
	RaySphere sphere;
	std::vector<std::unique_ptr<SphereInstance>> objects;
	qz::ObjectTree tree;
	std::vector<Ray> rays;
};

} // namespace

// Closest-hit and any-hit rays per second through the object tree over 10,000 sphere instances scattered in
// a 100 m cube, incoherent rays starting inside it.
static void BM_ObjectTreeClosestHit(benchmark::State& state)
{
	// Static, so the 10,000 instances are built once even though the library may call this
	// function several times to settle the iteration count.
	static InstanceScene scene(10000);
	ThreadContext context;
	size_t i = 0, hits = 0;
	for(auto _ : state)
	{
		const ObjectInterface* obj;
		HitInfo hit;
		// There are 4096 rays, a power of two, so the mask wraps the index: ray 4096 is ray 0
		// again. The mask and the ray count must change together.
		const float t = scene.tree.traceRay(scene.rays[i++ & 4095], context, 0.0, nullptr, 0xFFFFFFFF, obj, hit);
		hits += t >= 0;
		benchmark::DoNotOptimize(t);
	}
	state.SetItemsProcessed(state.iterations());
	state.counters["hit_fraction"] = (double)hits / std::max<size_t>(1, state.iterations());
}
BENCHMARK(BM_ObjectTreeClosestHit);

static void BM_ObjectTreeAnyHit(benchmark::State& state)
{
	static InstanceScene scene(10000);
	ThreadContext context;
	size_t i = 0;
	for(auto _ : state)
	{
		const bool h = scene.tree.doesFiniteRayHit(scene.rays[i++ & 4095], 30.0f, context, 0.0, nullptr, 0xFFFFFFFF);
		benchmark::DoNotOptimize(h);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ObjectTreeAnyHit);

static void BM_ObjectTreeBuild(benchmark::State& state)
{
	for(auto _ : state)
	{
		// The whole scene is made in the loop, so the time covers scattering the spheres, making
		// the 4096 rays and freeing everything, besides the tree build itself.
		InstanceScene scene((int)state.range(0));
		benchmark::DoNotOptimize(scene.tree.getNodes().data());
	}
	state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ObjectTreeBuild)->Arg(10000)->Unit(benchmark::kMillisecond);
