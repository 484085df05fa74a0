// raybench MESH.tris RAYS.rays --tree kd|bvh|embree [--threads N] [--verify] [--stats]
//
// Builds the named structure over the mesh, traces every ray with the closest-hit query and then with the
// any-hit query (single-threaded, or with --threads N the rays split into N contiguous ranges, one thread and
// one ThreadContext each), and prints one line:
//   <tree> mesh=<name> rays=<N> build_ms=<float> closest_Mrays_per_s=<float> occluded_Mrays_per_s=<float>
//   hits=<int> checksum=<float> occluded=<int> bytes_per_triangle=<float>
// hits counts closest hits in (0, tmax), checksum sums their distances in double in file order, occluded
// counts rays the any-hit query reports blocked. Timings are the median of 3 repetitions after a warm-up.
// --verify (with Embree) compares every ray's closest hit with Embree's and reports on standard error.
// --stats prints the tree's statistics afterwards (per-trace averages only in builds that count them).
#include "geometry/BVH.h"
#include "geometry/KDTree.h"
#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "geometry/ThreadContext.h"
#include "geometry/TreeExcep.h"
#include "utils/Clock.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#ifdef TAVRIN_HAVE_EMBREE
#include <embree3/rtcore.h>
#endif

namespace
{

// Loads a mesh and a ray file, runs one ray structure over them and turns the answers into a
// result line. main picks a Tracer through makeTracer and then keeps a fixed order: build first,
// then traceAll and occludedAll, because the queries use the tree or scene that build leaves
// behind. Tracers hold a reference to the mesh, which therefore has to outlive them. Queries write
// one slot per ray into vectors the caller has already sized, so threads working on separate
// ranges share the output without locks. Failures travel as exceptions to main, which prints them
// and returns 1.
class NullPrintOutput : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

class BenchExcep
{
public:
	explicit BenchExcep(const std::string& s_)
	    : s(s_)
	{
	}
	std::string s;
};

std::vector<char> readFile(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	// Only the open is checked here; a file cut short is caught by the exact size checks in
	// loadMesh and loadRays.
	if(!f)
		throw BenchExcep("cannot open '" + path + "'");
	return std::vector<char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Copies the bytes because off need not be aligned for a uint32_t. The value is taken in the
// machine's own byte order, and the caller must make sure that off + 4 lies within d.
uint32_t u32At(const std::vector<char>& d, size_t off)
{
	uint32_t x;
	std::memcpy(&x, d.data() + off, 4);
	return x;
}

std::unique_ptr<RayMesh> loadMesh(const std::string& path)
{
	const std::vector<char> d = readFile(path);
	if(d.size() < 12 || std::memcmp(d.data(), "TRIS", 4) != 0)
		throw BenchExcep(path + ": not a .tris file");
	// Held in 64 bits so that 12 * V and 12 * T cannot wrap in the size check, even for counts
	// near 2^32.
	const uint64_t V = u32At(d, 4), T = u32At(d, 8);
	// The header takes 12 bytes, each vertex three floats and each triangle three indices: 4
	// vertices and 2 triangles need 12 + 48 + 24 = 84 bytes. The exact match keeps the copies
	// below inside d.
	if(d.size() != 12 + 12 * V + 12 * T)
		throw BenchExcep(path + ": file size does not match its vertex and triangle counts");
	auto mesh = std::make_unique<RayMesh>("mesh", false, 0, 0.0, false, 0.0, false, false, false, false, 0.0);
	mesh->addMaterialUsed("default");
	mesh->vertices.reserve(V + 1); // one spare vertex: Embree reads 16 bytes per position
	for(uint64_t i = 0; i < V; ++i)
	{
		float p[3];
		std::memcpy(p, d.data() + 12 + 12 * i, 12);
		mesh->addVertex(Vec3<float>(p[0], p[1], p[2]));
	}
	mesh->triangles.reserve(T);
	// The format carries no texture coordinates, so each corner gets index 0.
	const unsigned int uv[3] = {0, 0, 0};
	for(uint64_t t = 0; t < T; ++t)
	{
		unsigned int idx[3];
		std::memcpy(idx, d.data() + 12 + 12 * V + 12 * t, 12);
		mesh->addTriangle(idx, uv, 0);
	}
	// main divides by this count for bytes_per_triangle. The test asks the mesh, not T, so it
	// holds for what was really stored.
	if(mesh->triangles.size() == 0)
		throw BenchExcep(path + ": no triangles");
	return mesh;
}

struct BenchRay
{
	Ray ray;
	float tmax;
};

// Each record is seven floats: origin, direction, tmax. Directions are stored as read, without
// normalising, so distances are plain lengths only when the file holds unit vectors.
std::vector<BenchRay> loadRays(const std::string& path)
{
	const std::vector<char> d = readFile(path);
	if(d.size() < 8 || std::memcmp(d.data(), "RAYS", 4) != 0)
		throw BenchExcep(path + ": not a .rays file");
	const uint64_t N = u32At(d, 4);
	if(d.size() != 8 + 28 * N)
		throw BenchExcep(path + ": file size does not match its ray count");
	std::vector<BenchRay> rays(N);
	for(uint64_t i = 0; i < N; ++i)
	{
		float r[7];
		std::memcpy(r, d.data() + 8 + 28 * i, 28);
		rays[i].ray.min_t = 0.0f;
		rays[i].ray.start_pos = Vec4f(r[0], r[1], r[2], 1.0f);
		rays[i].ray.unit_dir = Vec4f(r[3], r[4], r[5], 0.0f);
		// The world's cap on reciprocals of tiny direction components.
		auto recip = [](float x)
		{
			// A zero component gives an infinity, which becomes 1e26 with its sign kept: 0 gives
			// 1e26, -0 gives -1e26, 1e-30 gives 1e26 and 0.5 stays 2.
			const float rx = 1.0f / x;
			return std::fabs(rx) > 1e26f ? std::copysign(1e26f, rx) : rx;
		};
		rays[i].ray.recip_unit_dir = Vec4f(recip(r[3]), recip(r[4]), recip(r[5]), 0.0f);
		rays[i].tmax = r[6];
	}
	return rays;
}

// Runs f once as warm-up and three times timed; returns the median seconds.
double medianSeconds(const std::function<void()>& f)
{
	// f runs four times in all, so it must be repeatable; what the last run leaves behind is what
	// the caller goes on to use.
	f();
	std::vector<double> times;
	for(int i = 0; i < 3; ++i)
	{
		const double start = getCurTimeRealSec();
		f();
		times.push_back(getCurTimeRealSec() - start);
	}
	std::sort(times.begin(), times.end());
	// After sorting, the middle of three: 5, 3, 4 becomes 3, 4, 5 and gives 4, so a single slow
	// run does not shift the figure.
	return times[1];
}

// Runs f(begin, end, thread) over [0, n) split into num_threads contiguous ranges, one thread each.
void parallelRanges(size_t n, int num_threads, const std::function<void(size_t, size_t, int)>& f)
{
	// One thread means the calling thread, so no thread start or join enters the timing.
	if(num_threads <= 1)
	{
		f(0, n, 0);
		return;
	}
	std::vector<std::thread> threads;
	// A range ends where the next begins, as both come from the same formula: 10 items on 4
	// threads split at 0, 2, 5, 7 and 10. With more threads than items some ranges are empty. f
	// must not throw here, since an exception leaving a std::thread ends the program.
	for(int t = 0; t < num_threads; ++t)
		threads.emplace_back(f, n * t / num_threads, n * (t + 1) / num_threads, t);
	for(std::thread& t : threads)
		t.join();
}

// What one structure answers for all rays.
struct Results
{
	std::vector<float> closest; // distance or -1
	// char and not bool: std::vector<bool> packs bits, and threads writing neighbouring rays at a
	// range border would then touch the same memory.
	std::vector<char> occluded;
};

// The structure under test: build, closest hit and any hit over all rays, memory.
class Tracer
{
public:
	explicit Tracer(int num_threads_)
	    : num_threads(num_threads_)
	{
	}
	virtual ~Tracer() {}
	virtual void build() = 0;
	// out must already have one element per ray; implementations assign by index and never resize.
	virtual void traceAll(const std::vector<BenchRay>& rays, std::vector<float>& out) = 0;
	virtual void occludedAll(const std::vector<BenchRay>& rays, std::vector<char>& out) = 0;
	virtual size_t memoryBytes() = 0;
	// The structure's own statistics (and trace counts in builds that keep them) on standard output.
	virtual void printStats() {}

	const int num_threads;
};

// Adapts a tree class with the KDTree and BVH interface to Tracer. It owns the tree through a raw
// pointer, as the tree lives in memory from alignedMalloc and cannot be freed by delete.
template <class TreeType>
class OurTracer : public Tracer
{
public:
	OurTracer(RayMesh& mesh_, int num_threads_)
	    : Tracer(num_threads_)
	    , mesh(mesh_)
	    , tree(nullptr)
	{
		// At least one context is made because the single-threaded path uses contexts[0]. Each
		// thread index has its own, so no two threads share one.
		for(int t = 0; t < std::max(1, num_threads); ++t)
			contexts.push_back(std::make_unique<ThreadContext>());
	}
	~OurTracer() { release(); }

	// Undoes the placement new in build: destructor first, then the memory. Resetting the pointer
	// lets build and the destructor both call this at any time.
	void release()
	{
		if(tree)
		{
			tree->~TreeType();
			SSE::alignedFree(tree);
			tree = nullptr;
		}
	}
	void build() override
	{
		// Frees the previous tree before making the next, so two never exist at once. In the timed
		// repetitions this freeing is part of build_ms.
		release();
		// The pointer is set before tree->build runs, so if that throws, the destructor still
		// frees the tree.
		tree = new(SSE::alignedMalloc(sizeof(TreeType), 16)) TreeType(&mesh);
		NullPrintOutput out;
		tree->build(out, false);
	}
	void traceAll(const std::vector<BenchRay>& rays, std::vector<float>& out) override
	{
		parallelRanges(rays.size(), num_threads,
		               [&](size_t begin, size_t end, int t)
		               {
			               ThreadContext& context = *contexts[t];
			               // Reused for the whole range; only the distance that traceRay returns
			               // is kept.
			               HitInfo hit;
			               for(size_t i = begin; i < end; ++i)
				               out[i] =
				                   (float)tree->traceRay(rays[i].ray, rays[i].tmax, context, nullptr, 0xFFFFFFFFu, hit);
		               });
	}
	void occludedAll(const std::vector<BenchRay>& rays, std::vector<char>& out) override
	{
		parallelRanges(rays.size(), num_threads,
		               [&](size_t begin, size_t end, int t)
		               {
			               ThreadContext& context = *contexts[t];
			               for(size_t i = begin; i < end; ++i)
				               out[i] =
				                   tree->doesFiniteRayHit(rays[i].ray, rays[i].tmax, context, nullptr, 0xFFFFFFFFu);
		               });
	}
	size_t memoryBytes() override { return tree->memoryUsage(); }
	void printStats() override
	{
		tree->printStats();
		tree->printTraceStats();
	}

	RayMesh& mesh;
	TreeType* tree;
	std::vector<std::unique_ptr<ThreadContext>> contexts; // one per thread
};

#ifdef TAVRIN_HAVE_EMBREE
// Running total of what Embree holds. It is atomic because Embree may allocate from several build
// threads, and signed because frees are reported as negative sizes.
std::atomic<long long> embree_bytes(0);

// Returning true lets Embree carry on; false would make it cancel the operation.
bool embreeMemoryMonitor(void*, ssize_t bytes, bool)
{
	embree_bytes += bytes;
	return true;
}

// Embree 3 over the same arrays (vertex stride 24, index stride 32), single-ray queries, build quality high.
class EmbreeTracer : public Tracer
{
public:
	EmbreeTracer(RayMesh& mesh_, int num_threads_)
	    : Tracer(num_threads_)
	    , mesh(mesh_)
	    , scene(nullptr)
	    , scene_bytes(0)
	{
		device = rtcNewDevice(nullptr);
		if(!device)
			throw BenchExcep("rtcNewDevice failed");
		rtcSetDeviceMemoryMonitorFunction(device, embreeMemoryMonitor, nullptr);
		// Added only after the device check. A constructor that throws runs no destructor, so an
		// earlier push would never be matched by the pop_back there.
		mesh.vertices.push_back(RayMeshVertex(Vec3<float>(0, 0, 0), Vec3<float>(0, 0, 0))); // spare
	}
	~EmbreeTracer()
	{
		if(scene)
			rtcReleaseScene(scene);
		rtcReleaseDevice(device);
		mesh.vertices.pop_back();
	}
	void build() override
	{
		if(scene)
			rtcReleaseScene(scene);
		// Read after the old scene has been released, so that the bytes it gives back are not set
		// against the new scene.
		const long long before = embree_bytes;
		scene = rtcNewScene(device);
		rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
		RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
		rtcSetGeometryBuildQuality(geom, RTC_BUILD_QUALITY_HIGH);
		// Embree reads the mesh's arrays in place, so they must not move or change between build
		// and the last query. Byte offset 0 requires the position and the vertex indices to come
		// first in their structs. size() - 1 leaves out the spare vertex added by the constructor.
		rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, mesh.vertices.data(), 0,
		                           sizeof(RayMeshVertex), mesh.vertices.size() - 1);
		rtcSetSharedGeometryBuffer(geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.triangles.data(), 0,
		                           sizeof(RayMeshTriangle), mesh.triangles.size());
		// Buffers must be set before this commit, and the geometry committed and attached before
		// the scene commit, which builds the structure.
		rtcCommitGeometry(geom);
		rtcAttachGeometry(scene, geom);
		// The scene took its own reference when the geometry was attached, so dropping this one
		// leaves the geometry alive until the scene goes.
		rtcReleaseGeometry(geom);
		rtcCommitScene(scene);
		// A counter going from 1000 to 5000 gives 4000. The clamp keeps a net decrease from
		// turning into a huge unsigned size.
		scene_bytes = (size_t)std::max(0LL, (long long)embree_bytes - before);
	}
	void traceAll(const std::vector<BenchRay>& rays, std::vector<float>& out) override
	{
		parallelRanges(rays.size(), num_threads,
		               [&](size_t begin, size_t end, int) { traceRange(rays, out, begin, end); });
	}
	void traceRange(const std::vector<BenchRay>& rays, std::vector<float>& out, size_t begin, size_t end)
	{
		RTCIntersectContext ctx;
		rtcInitIntersectContext(&ctx);
		for(size_t i = begin; i < end; ++i)
		{
			RTCRayHit rh;
			setRay(rays[i], rh.ray);
			// rh starts uninitialised and Embree writes geomID only on a hit, so this preset is
			// what makes a miss recognisable afterwards.
			rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
			rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
			rtcIntersect1(scene, &ctx, &rh);
			// On a hit Embree shortens tfar to the hit distance: with tmax 10 and a surface at 2,
			// out gets 2. On a miss tfar is still tmax, hence the explicit -1.
			out[i] = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar : -1.0f;
		}
	}
	void occludedAll(const std::vector<BenchRay>& rays, std::vector<char>& out) override
	{
		parallelRanges(rays.size(), num_threads,
		               [&](size_t begin, size_t end, int) { occludedRange(rays, out, begin, end); });
	}
	void occludedRange(const std::vector<BenchRay>& rays, std::vector<char>& out, size_t begin, size_t end)
	{
		RTCIntersectContext ctx;
		rtcInitIntersectContext(&ctx);
		for(size_t i = begin; i < end; ++i)
		{
			RTCRay r;
			setRay(rays[i], r);
			rtcOccluded1(scene, &ctx, &r);
			// Embree sets tfar to minus infinity when something blocks the ray and leaves it alone
			// otherwise. The test relies on tmax not being negative.
			out[i] = r.tfar < 0.0f;
		}
	}
	size_t memoryBytes() override { return scene_bytes; }

private:
	// Fills every field, as callers pass an uninitialised RTCRay. The direction goes in unscaled,
	// so distances are in the same units as those of the other trees.
	static void setRay(const BenchRay& b, RTCRay& r)
	{
		r.org_x = b.ray.start_pos.x;
		r.org_y = b.ray.start_pos.y;
		r.org_z = b.ray.start_pos.z;
		r.dir_x = b.ray.unit_dir.x;
		r.dir_y = b.ray.unit_dir.y;
		r.dir_z = b.ray.unit_dir.z;
		r.tnear = 0.0f;
		r.tfar = b.tmax;
		r.time = 0.0f;
		r.mask = 0xFFFFFFFFu;
		r.id = 0;
		r.flags = 0;
	}

	RayMesh& mesh;
	RTCDevice device;
	RTCScene scene;
	size_t scene_bytes;
};
#endif

std::unique_ptr<Tracer> makeTracer(const std::string& kind, RayMesh& mesh, int num_threads)
{
	if(kind == "kd")
		return std::make_unique<OurTracer<qz::KDTree>>(mesh, num_threads);
	if(kind == "bvh")
		return std::make_unique<OurTracer<qz::BVH>>(mesh, num_threads);
#ifdef TAVRIN_HAVE_EMBREE
	if(kind == "embree")
		return std::make_unique<EmbreeTracer>(mesh, num_threads);
#else
	if(kind == "embree")
		throw BenchExcep("this raybench was built without Embree");
#endif
	throw BenchExcep("unknown tree '" + kind + "' (kd, bvh or embree)");
}

// Takes what follows the last slash and cuts at the last ".tris": "scans/bunny.tris" gives
// "bunny", and a name without it stays whole.
std::string baseName(const std::string& path)
{
	std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
	const size_t dot = name.rfind(".tris");
	return dot == std::string::npos ? name : name.substr(0, dot);
}

// Returns 2, the status for a bad command line, so that main can return the call directly;
// failures while running give 1.
int usage()
{
	std::fprintf(stderr,
	             "Usage: raybench MESH.tris RAYS.rays --tree kd|bvh|embree [--threads N] [--verify] [--stats]\n");
	return 2;
}

} // namespace

int main(int argc, char** argv)
{
	std::vector<std::string> positional;
	std::string kind;
	bool verify = false;
	bool stats = false;
	int num_threads = 1;
	for(int i = 1; i < argc; ++i)
	{
		const std::string a = argv[i];
		// An option that needs a value but comes last fails this test, falls through to the
		// leading '-' check and prints the usage.
		if(a == "--tree" && i + 1 < argc)
			kind = argv[++i];
		else if(a == "--threads" && i + 1 < argc)
		{
			char* end = nullptr;
			const long n = std::strtol(argv[++i], &end, 10);
			// "8x" is refused because parsing stops at the x, an empty string because it yields 0,
			// and a number too large for long because strtol clamps it far above 1024.
			if(*end != '\0' || n < 1 || n > 1024)
			{
				std::fprintf(stderr, "raybench: --threads takes a number from 1 to 1024\n");
				return 2;
			}
			num_threads = (int)n;
		}
		else if(a == "--verify")
			verify = true;
		else if(a == "--stats")
			stats = true;
		else if(!a.empty() && a[0] == '-')
			return usage();
		else
			positional.push_back(a);
	}
	if(positional.size() != 2 || kind.empty())
		return usage();

	try
	{
		// Declared before tracer and so destroyed after it, which EmbreeTracer needs because its
		// destructor still alters the vertices.
		std::unique_ptr<RayMesh> mesh = loadMesh(positional[0]);
		const std::vector<BenchRay> rays = loadRays(positional[1]);
		std::unique_ptr<Tracer> tracer = makeTracer(kind, *mesh, num_threads);

		const double build_s = medianSeconds([&] { tracer->build(); });
		Results res;
		res.closest.resize(rays.size());
		res.occluded.resize(rays.size());
		const double closest_s = medianSeconds([&] { tracer->traceAll(rays, res.closest); });
		const double occluded_s = medianSeconds([&] { tracer->occludedAll(rays, res.occluded); });

		long long hits = 0, occluded = 0;
		double checksum = 0.0;
		for(size_t i = 0; i < rays.size(); ++i)
		{
			// Leaves out misses (-1) as well as hits at exactly 0 or tmax: with tmax 10, a
			// distance of 4 counts and 0 or 10 does not.
			if(res.closest[i] > 0.0f && res.closest[i] < rays[i].tmax)
			{
				hits++;
				checksum += res.closest[i];
			}
			if(res.occluded[i])
				occluded++;
		}
		const double n = (double)rays.size();
		// Seconds become milliseconds and rays per second become millions: 2,000,000 rays in 0.5 s
		// print as 4.0000.
		std::printf("%s mesh=%s rays=%zu build_ms=%.3f closest_Mrays_per_s=%.4f occluded_Mrays_per_s=%.4f hits=%lld "
		            "checksum=%.6f occluded=%lld bytes_per_triangle=%.2f\n",
		            kind.c_str(), baseName(positional[0]).c_str(), rays.size(), build_s * 1e3, n / closest_s * 1e-6,
		            n / occluded_s * 1e-6, hits, checksum, occluded,
		            (double)tracer->memoryBytes() / (double)mesh->triangles.size());
		if(stats)
			tracer->printStats();

		if(verify)
		{
#ifdef TAVRIN_HAVE_EMBREE
			// Runs once, after the result line has been printed, so neither its time nor its
			// memory enters those figures.
			EmbreeTracer reference(*mesh, num_threads);
			reference.build();
			Results ref;
			ref.closest.resize(rays.size());
			ref.occluded.resize(rays.size());
			reference.traceAll(rays, ref.closest);
			reference.occludedAll(rays, ref.occluded);
			// Closest hit over all triangles with the double-precision test, for the rays that disagree.
			std::vector<qz::MollerTrumboreTri> all_tris(mesh->triangles.size());
			for(size_t t = 0; t < all_tris.size(); ++t)
			{
				const RayMeshTriangle& tri = mesh->triangles[t];
				all_tris[t].set(mesh->vertices[tri.vertex_indices[0]].pos, mesh->vertices[tri.vertex_indices[1]].pos,
				                mesh->vertices[tri.vertex_indices[2]].pos);
			}
			// Tests every triangle, with best passed as the far limit so that it shrinks with each
			// accepted hit: from tmax 10, hits at 7, 3 and 5 leave 3. The cost per ray grows with
			// the whole mesh, which is why only disagreeing rays come here. A miss gives -1, as in
			// the results it is compared with.
			auto bruteForce = [&](const BenchRay& r)
			{
				const double o[3] = {r.ray.start_pos.x, r.ray.start_pos.y, r.ray.start_pos.z};
				const double d[3] = {r.ray.unit_dir.x, r.ray.unit_dir.y, r.ray.unit_dir.z};
				double best = r.tmax;
				bool found = false;
				for(const qz::MollerTrumboreTri& tri : all_tris)
				{
					double t;
					float u, v;
					if(tri.intersect(o, d, 0.0, best, t, u, v))
					{
						best = t;
						found = true;
					}
				}
				return found ? (float)best : -1.0f;
			};
			long long disagreements = 0, brute_nearer_ours = 0, brute_nearer_embree = 0;
			long long hit_mismatch = 0, occ_mismatch = 0, far_apart = 0;
			double max_rel = 0.0;
			float worst_ours = 0.0f, worst_ref = 0.0f;
			for(size_t i = 0; i < rays.size(); ++i)
			{
				// Here a distance of exactly 0 is a hit, unlike in the hits count of the result
				// line.
				const bool a = res.closest[i] >= 0, b = ref.closest[i] >= 0;
				if(a != b)
					hit_mismatch++;
				else if(a)
				{
					// The floor of 1e-30 avoids 0 / 0 when both distances are 0.
					const double rel = std::fabs((double)res.closest[i] - ref.closest[i]) /
					                   std::max(1e-30, (double)std::fabs(ref.closest[i]));
					if(rel > max_rel)
					{
						max_rel = rel;
						worst_ours = res.closest[i];
						worst_ref = ref.closest[i];
					}
					if(rel > 1e-5)
						far_apart++;
				}
				if(res.occluded[i] != ref.occluded[i])
					occ_mismatch++;
				// Either one side hit and the other missed, or the distances differ by more than
				// 1e-5 of Embree's: 100.002 against 100 is off by 0.002, above the limit of 0.001.
				// Occlusion differences do not count here.
				const bool disagree = a != b || (a && std::fabs((double)res.closest[i] - ref.closest[i]) >
				                                          1e-5 * std::fabs((double)ref.closest[i]));
				if(disagree)
				{
					disagreements++;
					const float bf = bruteForce(rays[i]);
					// A miss takes part as the number -1. If brute force and ours give 4 and
					// Embree missed, the gaps are 0 and 5 and the ray goes to ours. Equal gaps go
					// to neither side, so the two counts may add up to less than disagreements.
					const double to_ours = std::fabs((double)bf - res.closest[i]);
					const double to_ref = std::fabs((double)bf - ref.closest[i]);
					if(to_ours < to_ref)
						brute_nearer_ours++;
					else if(to_ref < to_ours)
						brute_nearer_embree++;
				}
			}
			// Differences are only reported; the exit status stays 0.
			std::fprintf(stderr,
			             "verify against embree: hit_mismatches=%lld distance_mismatches_over_1e-5=%lld "
			             "max_rel_distance_diff=%.3g (%.9g against %.9g) occluded_mismatches=%lld\n",
			             hit_mismatch, far_apart, max_rel, worst_ours, worst_ref, occ_mismatch);
			std::fprintf(stderr,
			             "  of %lld disagreeing rays, double-precision brute force is nearer to ours in %lld, to "
			             "embree's in %lld\n",
			             disagreements, brute_nearer_ours, brute_nearer_embree);
#else
			std::fprintf(stderr, "--verify needs a raybench built with Embree\n");
			return 1;
#endif
		}
	}
	catch(BenchExcep& e)
	{
		std::fprintf(stderr, "raybench: %s\n", e.s.c_str());
		return 1;
	}
	catch(ModelLoadingStreamHandlerExcep& e)
	{
		// The exception does not have to name the file: positional is declared outside the try
		// block, so the mesh path is still available here.
		std::fprintf(stderr, "raybench: %s: %s\n", positional[0].c_str(), e.what().c_str());
		return 1;
	}
	catch(qz::TreeExcep& e)
	{
		std::fprintf(stderr, "raybench: %s\n", e.what().c_str());
		return 1;
	}
	return 0;
}
