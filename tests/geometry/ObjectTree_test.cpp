// Object tree against brute force over random scenes of spheres, flat rectangles and an environment
// sphere; each object is asked at most once per query; the mailbox stamp survives wrapping.
#include "geometry/ObjectInterface.h"
#include "geometry/ObjectTree.h"
#include "geometry/ObjectTreePerThreadData.h"
#include "geometry/Ray.h"
#include "geometry/ThreadContext.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <sstream>

namespace
{

// Both print calls append to one list, so a test can compare the whole output in order.
class RecordingPrintOutput : public PrintOutput
{
public:
	void print(const std::string& text) override { lines.push_back(text); }
	void printStr(const std::string& text) override { lines.push_back(text); }
	std::vector<std::string> lines;
};

// The direction is used as given and must already have unit length. A zero component gives an
// infinite reciprocal with the sign of that zero.
Ray makeRay(const Vec4f& o, const Vec4f& d)
{
	Ray r;
	r.min_t = 0;
	r.start_pos = o;
	r.unit_dir = d;
	r.recip_unit_dir = Vec4f(1, 1, 1, 1) / d;
	return r;
}

// Counts its calls; records the ignore_tri it was given.
class FakeObject : public ObjectInterface
{
public:
	bool isNonNullAtHit(ThreadContext&, const Ray&, double, unsigned int, float, float) const override { return true; }
	qz::AABBox getWorldAABBox() const override { return box; }
	int getObjectIndex() const override { return index; }

	// The call is counted before the intersection test, so misses count too. A hit must lie
	// strictly below max_t, and on a miss hit is left untouched. The comparison uses the double
	// distance but the result is rounded to float, so a returned distance can equal max_t when t
	// lies just below it.
	float traceRay(const Ray& ray, float max_t, double, ThreadContext&, unsigned int ignore_tri,
	               HitInfo& hit) const override
	{
		++calls;
		last_ignore_tri = ignore_tri;
		const double t = intersect(ray);
		if(t < 0 || t >= max_t)
			return -1;
		// The object's own index travels in the x coordinate, which lets a test tell whose hit
		// record it received.
		hit = HitInfo(0, Vec2<float>((float)index, 0));
		return (float)t;
	}
	bool doesFiniteRayHit(const Ray& ray, float max_t, double, ThreadContext&, unsigned int ignore_tri) const override
	{
		++calls;
		last_ignore_tri = ignore_tri;
		const double t = intersect(ray);
		return t >= 0 && t < max_t;
	}
	virtual double intersect(const Ray& ray) const = 0;

	qz::AABBox box;
	int index = 0;
	// Mutable because the queries that update these two fields are const.
	mutable int calls = 0;
	mutable unsigned int last_ignore_tri = 0;
};

class FakeSphere : public FakeObject
{
public:
	FakeSphere(const Vec4f& c_, float r_)
	    : c(c_)
	    , r(r_)
	{
		box = qz::AABBox(c - Vec4f(r, r, r, 0), c + Vec4f(r, r, r, 0));
	}
	// Since the direction has unit length, the quadratic reduces to t = -b -+ sqrt(b * b - cc).
	// From x = -5 along +x towards a unit sphere at the origin, b = -5, cc = 24 and D = 1, so the
	// roots are 4 and 6.
	double intersect(const Ray& ray) const override
	{
		double o[3], d[3];
		for(unsigned i = 0; i < 3; ++i)
		{
			o[i] = double(ray.start_pos[i]) - c[i];
			d[i] = ray.unit_dir[i];
		}
		const double b = o[0] * d[0] + o[1] * d[1] + o[2] * d[2];
		const double cc = o[0] * o[0] + o[1] * o[1] + o[2] * o[2] - double(r) * r;
		const double D = b * b - cc;
		if(D < 0)
			return -1;
		const double t0 = -b - std::sqrt(D), t1 = -b + std::sqrt(D);
		// The nearer root wins unless it lies behind the start. From inside the sphere that one is
		// negative and the exit point is returned; with both negative the sphere is behind the
		// ray.
		return t0 >= 0 ? t0 : (t1 >= 0 ? t1 : -1);
	}
	bool isEnvSphereGeometry() const override { return env; }
	float getGeometryBoundingRadius() const override { return r; }

	Vec4f c;
	float r;
	bool env = false;
};

// Axis-aligned rectangle: flat box on `axis` at `pos`.
class FakeRect : public FakeObject
{
public:
	FakeRect(unsigned axis_, const Vec4f& lo, const Vec4f& hi)
	    : axis(axis_)
	{
		box = qz::AABBox(lo, hi);
		// Callers may pass a box with thickness; it is collapsed onto its lower plane here.
		box.max[axis] = box.min[axis];
	}
	double intersect(const Ray& ray) const override
	{
		// A parallel ray misses even when it lies in the plane. This also keeps the division below
		// away from zero, and -0 compares equal to 0.
		if(ray.unit_dir[axis] == 0)
			return -1;
		const double t = (double(box.min[axis]) - ray.start_pos[axis]) / ray.unit_dir[axis];
		if(t < 0)
			return -1;
		for(unsigned a = 0; a < 3; ++a)
			if(a != axis)
			{
				const double p = ray.start_pos[a] + t * ray.unit_dir[a];
				// Points exactly on the rectangle's border count as hits.
				if(p < box.min[a] || p > box.max[a])
					return -1;
			}
		return t;
	}
	unsigned axis;
};

// Can never be hit, so it affects the tree only through its unbounded box.
class InfiniteBoxObject : public FakeObject
{
public:
	InfiniteBoxObject()
	{
		const float inf = std::numeric_limits<float>::infinity();
		box = qz::AABBox(Vec4f(-inf, -inf, -inf, 1), Vec4f(inf, inf, inf, 1));
	}
	double intersect(const Ray&) const override { return -1; }
};

// Owns the objects, while the tree is handed raw pointers to them. The tree is declared last and
// therefore destroyed first, so the objects outlive it. Add all objects before calling build.
struct Scene
{
	std::vector<std::unique_ptr<FakeObject>> objects;
	qz::ObjectTree tree;

	void add(std::unique_ptr<FakeObject> o)
	{
		// The index equals the position in objects, so it must be taken before the push_back.
		o->index = (int)objects.size();
		tree.insertObject(o.get());
		objects.push_back(std::move(o));
	}
	void build()
	{
		RecordingPrintOutput out;
		tree.build(out);
	}
	void resetCounts()
	{
		for(auto& o : objects)
			o->calls = 0;
	}
	int maxCalls() const
	{
		int m = 0;
		for(auto& o : objects)
			m = std::max(m, o->calls);
		return m;
	}
};

// Spheres, rectangles flat on shared grid planes (so several lie exactly in candidate planes) and,
// optionally, an environment sphere around everything.
void fillRandomScene(Scene& scene, int n, unsigned seed, bool with_env)
{
	std::mt19937 rng(seed);
	std::uniform_real_distribution<float> u(-10, 10);
	std::uniform_real_distribution<float> size(0.1f, 2.0f);
	for(int i = 0; i < n; ++i)
	{
		// Takes the place of the middle object. Ray starts from randomRay are at most 15 *
		// sqrt(3), about 26, from the origin, so they lie inside the radius of 40 and each such
		// ray has something to hit.
		if(with_env && i == n / 2)
		{
			auto env = std::make_unique<FakeSphere>(Vec4f(0, 0, 0, 1), 40.0f);
			env->env = true;
			scene.add(std::move(env));
		}
		else if(i % 3 == 2)
		{
			const unsigned axis = rng() % 3;
			Vec4f lo(u(rng), u(rng), u(rng), 1);
			// The cast truncates towards zero and the integer division then leaves an even number:
			// 7.3 becomes 6 and -7.3 becomes -6.
			lo[axis] = float(int(lo[axis]) / 2 * 2); // shared planes
			const float s = size(rng);
			scene.add(std::make_unique<FakeRect>(axis, lo, lo + Vec4f(s, s, s, 0)));
		}
		else
			scene.add(std::make_unique<FakeSphere>(Vec4f(u(rng), u(rng), u(rng), 1), size(rng)));
	}
	scene.build();
}

Ray randomRay(std::mt19937& rng, int i)
{
	std::uniform_real_distribution<float> u(-15, 15);
	std::normal_distribution<float> g;
	Vec4f d(g(rng), g(rng), g(rng), 0);
	// Every fourth ray runs along an axis, with +0 and -0 in its other components.
	if(i % 4 == 0)
	{
		const unsigned axis = rng() % 3;
		// Rays 0, 8, 16 get +0 and rays 4, 12, 20 get -0, so their reciprocals are infinite with
		// either sign.
		const float zero = (i % 8 == 0) ? 0.0f : -0.0f;
		d = Vec4f(zero, zero, zero, 0);
		d[axis] = (rng() % 2) ? 1.0f : -1.0f;
	}
	else
		d.normalise();
	Vec4f o(u(rng), u(rng), u(rng), 1);
	if(i % 16 == 1)
		o[rng() % 3] = 2.0f; // in a shared rectangle plane
	return makeRay(o, d);
}

} // namespace

TEST(ObjectTree, MatchesBruteForceAndAsksEachObjectOnce)
{
	for(const int n : {1, 2, 3, 100, 1000})
		for(const bool with_env : {false, true})
		{
			if(with_env && n < 3)
				continue;
			Scene scene;
			fillRandomScene(scene, n, 1000 + n, with_env);
			ThreadContext context;
			std::mt19937 rng(n);
			int hits = 0;
			for(int i = 0; i < 2000; ++i)
			{
				const Ray ray = randomRay(rng, i);
				const ObjectInterface* want_obj;
				HitInfo want_hit;
				// The reference answer; the tree must return the same distance and the same object
				// exactly, without a tolerance.
				const float want = scene.tree.traceRayAgainstAllObjects(ray, context, 0.0, want_obj, want_hit);

				// Counts start afresh so that the limit of one call per object covers this tree
				// query alone.
				scene.resetCounts();
				const ObjectInterface* got_obj;
				HitInfo got_hit;
				const float got = scene.tree.traceRay(ray, context, 0.0, nullptr, 0xFFFFFFFF, got_obj, got_hit);
				ASSERT_LE(scene.maxCalls(), 1) << "n " << n << " ray " << i;
				ASSERT_EQ(got, want) << "n " << n << " ray " << i;
				ASSERT_EQ(got_obj, want_obj) << "n " << n << " ray " << i;
				if(got_obj)
				{
					EXPECT_EQ(got_hit.sub_elem_coords.x, want_hit.sub_elem_coords.x);
					++hits;
				}

				// Bounded: the same closest hit when it lies short of the bound, else a miss (a hit exactly at
				// the bound included).
				for(const float max_t :
				    {want * 0.5f, want, std::nextafter(want, 1e30f), want + 0.01f, 1e9f, 0.25f, 4.0f})
				{
					// Without a hit, want is -1 and the bounds derived from it are negative. Only
					// 1e9, 0.25 and 4 are then tried.
					if(!(max_t > 0))
						continue;
					scene.resetCounts();
					const ObjectInterface* b_obj;
					HitInfo b_hit;
					const float b = scene.tree.traceRay(ray, max_t, context, 0.0, nullptr, 0xFFFFFFFF, b_obj, b_hit);
					ASSERT_LE(scene.maxCalls(), 1);
					// Strictly less: with max_t equal to want the tree must report a miss, even if
					// an object returns that rounded distance.
					const bool short_of_bound = want_obj && want < max_t;
					ASSERT_EQ(b, short_of_bound ? want : -1.0f) << "n " << n << " ray " << i << " max_t " << max_t;
					ASSERT_EQ(b_obj, short_of_bound ? want_obj : nullptr) << "n " << n << " ray " << i;
					if(short_of_bound)
					{
						EXPECT_EQ(b_hit.sub_elem_coords.x, want_hit.sub_elem_coords.x);
					}
				}

				// Negative bounds from a missed ray are not skipped here; both sides must then
				// answer false.
				for(const float max_t : {want * 0.5f, want + 0.01f, 1e9f})
				{
					scene.resetCounts();
					const bool any = scene.tree.doesFiniteRayHit(ray, max_t, context, 0.0, nullptr, 0xFFFFFFFF);
					// Checked before the reference query runs, so that calls made by it cannot
					// count against the tree.
					ASSERT_LE(scene.maxCalls(), 1);
					ASSERT_EQ(any, scene.tree.allObjectsDoesFiniteRayHitAnything(ray, max_t, context, 0.0))
					    << "n " << n << " ray " << i << " max_t " << max_t;
				}
			}
			EXPECT_GT(hits, 0);
		}
}

// Six unit spheres stand in a row along x, and the ray enters the first one at x = -1, 4 units
// from its start. The fakes only record the triangle index, so the ignored object can still be the
// closest hit.
TEST(ObjectTree, IgnoreTriReachesOnlyTheIgnoredObject)
{
	Scene scene;
	for(int i = 0; i < 6; ++i)
		scene.add(std::make_unique<FakeSphere>(Vec4f(3.0f * i, 0, 0, 1), 1.0f));
	scene.build();
	ThreadContext context;
	const Ray ray = makeRay(Vec4f(-5, 0, 0, 1), Vec4f(1, 0, 0, 0));
	const ObjectInterface* hit_obj;
	HitInfo hit;
	const float t = scene.tree.traceRay(ray, context, 0.0, scene.objects[0].get(), 42, hit_obj, hit);
	EXPECT_FLOAT_EQ(t, 4.0f);
	EXPECT_EQ(hit_obj, scene.objects[0].get());
	for(const auto& o : scene.objects)
	{
		// Traversal may end before reaching the far spheres, and an object that was not asked
		// still holds the initial 0.
		if(o->calls > 0)
		{
			EXPECT_EQ(o->last_ignore_tri, o.get() == scene.objects[0].get() ? 42u : 0xFFFFFFFFu);
		}
	}
	// A ray starting inside the root box begins at distance 0.
	const Ray inside = makeRay(Vec4f(4.5f, 0, 0, 1), Vec4f(-1, 0, 0, 0));
	// The ray starts between two spheres and runs backwards. The sphere at x = 3 ends at x = 4,
	// which is 0.5 away.
	EXPECT_FLOAT_EQ(scene.tree.traceRay(inside, context, 0.0, nullptr, 0xFFFFFFFF, hit_obj, hit), 0.5f);
	EXPECT_EQ(hit_obj, scene.objects[1].get());
}

TEST(ObjectTree, EmptyAndDegenerateTrees)
{
	ThreadContext context;
	{
		qz::ObjectTree tree;
		RecordingPrintOutput out;
		tree.build(out);
		EXPECT_EQ(out.lines, (std::vector<std::string>{"Building Object Tree...", "\t0 objects."}));
		// The pointer and the hit record start with values that a miss must overwrite with null
		// and 0. The pointer is compared but never dereferenced.
		const ObjectInterface* obj = reinterpret_cast<const ObjectInterface*>(1);
		HitInfo hit(7, Vec2<float>(1, 1));
		EXPECT_EQ(
		    tree.traceRay(makeRay(Vec4f(0, 0, 0, 1), Vec4f(1, 0, 0, 0)), context, 0, nullptr, 0xFFFFFFFF, obj, hit),
		    -1.0f);
		EXPECT_EQ(obj, nullptr);
		EXPECT_EQ(hit.sub_elem_index, 0u);
		EXPECT_FALSE(tree.doesFiniteRayHit(makeRay(Vec4f(0, 0, 0, 1), Vec4f(1, 0, 0, 0)), 1e9f, context, 0, nullptr,
		                                   0xFFFFFFFF));
	}
	{
		// Two objects: the root is an under-threshold leaf.
		Scene scene;
		scene.add(std::make_unique<FakeSphere>(Vec4f(0, 0, 0, 1), 1.0f));
		scene.add(std::make_unique<FakeSphere>(Vec4f(5, 0, 0, 1), 1.0f));
		scene.build();
		qz::ObjectTreeStats stats;
		scene.tree.getTreeStats(stats);
		EXPECT_EQ(stats.num_leaf_nodes, 1);
		EXPECT_EQ(stats.num_under_threshold_leaves, 1);
		// The depth limit is 4 here although the tree is a single leaf.
		EXPECT_EQ(scene.tree.getMaxDepth(), 4);
	}
	{
		// An object with an infinite box among finite ones still gives the finite objects' answers.
		Scene scene;
		scene.add(std::make_unique<InfiniteBoxObject>());
		for(int i = 0; i < 5; ++i)
			scene.add(std::make_unique<FakeSphere>(Vec4f(3.0f * i, 0, 0, 1), 1.0f));
		scene.build();
		const ObjectInterface* obj;
		HitInfo hit;
		// At y = 5 the ray passes well clear of the unit spheres, so this is a miss despite lying
		// within the infinite box.
		EXPECT_EQ(scene.tree.traceRay(makeRay(Vec4f(-5, 5, 0, 1), Vec4f(1, 0, 0, 0)), context, 0, nullptr, 0xFFFFFFFF,
		                              obj, hit),
		          -1.0f);
		EXPECT_FLOAT_EQ(scene.tree.traceRay(makeRay(Vec4f(-5, 0, 0, 1), Vec4f(1, 0, 0, 0)), context, 0, nullptr,
		                                    0xFFFFFFFF, obj, hit),
		                4.0f);
	}
}

// The stamp wraps after 2^32 queries: queries right at the wrap must not skip objects whose mailbox entries
// are 0 (never tested) or hold stale stamps.
TEST(ObjectTree, StampWrapKeepsResults)
{
	Scene scene;
	fillRandomScene(scene, 200, 5, false);
	ThreadContext context;
	// A reference into the context, so assigning the stamp below changes the one the tree queries
	// use. The same context serves all rays, which leaves marks from earlier rounds in the
	// mailboxes.
	qz::ObjectTreePerThreadData& data = context.getObjectTreeData();
	std::mt19937 rng(9);
	int hits = 0;
	for(int i = 0; i < 300; ++i)
	{
		const Ray ray = randomRay(rng, i);
		const ObjectInterface *want_obj, *got_obj;
		HitInfo hit;
		const float want = scene.tree.traceRayAgainstAllObjects(ray, context, 0.0, want_obj, hit);
		hits += want >= 0;
		// Every query starts right at the wrap, or one before it (the wrap then comes with the second).
		data.stamp = (i % 2) ? 0xFFFFFFFFu : 0xFFFFFFFEu;
		ASSERT_EQ(scene.tree.traceRay(ray, context, 0.0, nullptr, 0xFFFFFFFF, got_obj, hit), want) << i;
		ASSERT_EQ(got_obj, want_obj);
		ASSERT_EQ(scene.tree.doesFiniteRayHit(ray, 1e9f, context, 0.0, nullptr, 0xFFFFFFFF), want >= 0) << i;
		// Zero marks an object as never tested, so it must not remain as the current stamp after
		// the wrap.
		EXPECT_NE(data.stamp, 0u);
	}
	EXPECT_GT(hits, 10);
}

// An environment sphere counts as touching a box only if the box reaches its surface. The first
// box has its corners at sqrt(3), about 1.7, well inside radius 10; the second has corners at
// sqrt(102), about 10.1, just outside.
TEST(ObjectTree, EnvSphereCornerTest)
{
	FakeSphere env(Vec4f(0, 0, 0, 1), 10.0f);
	env.env = true;
	EXPECT_FALSE(
	    qz::ObjectTree::doesEnvSphereObjectIntersectAABB(&env, qz::AABBox(Vec4f(-1, -1, -1, 1), Vec4f(1, 1, 1, 1))));
	EXPECT_TRUE(
	    qz::ObjectTree::doesEnvSphereObjectIntersectAABB(&env, qz::AABBox(Vec4f(-1, -1, -1, 1), Vec4f(10, 1, 1, 1))));
	// Without the environment flag the sphere is treated as touching even a point box at its
	// centre, 10 units from its surface.
	FakeSphere plain(Vec4f(0, 0, 0, 1), 10.0f);
	EXPECT_TRUE(qz::ObjectTree::intersectableIntersectsAABB(&plain, qz::AABBox(Vec4f(0, 0, 0, 1), Vec4f(0, 0, 0, 1)), 0,
	                                                        false));
}
