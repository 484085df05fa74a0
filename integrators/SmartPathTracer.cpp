/*
 * Builds, for each disc placed by camera walks, a table of the directions from which light
 * arrives. preprocess runs three parallel stages in a fixed order: camera walks fill per-thread
 * lists that are merged into discs, light walks go through one shared callback that files hits
 * under the nearest disc, and each disc's hits are compiled. A disc has the same index in the
 * point tree, cell_data and distributions, which ties the stages together. A stop seen in a stage
 * makes its loop run out early, and the results are emptied before preprocess returns false.
 */
#include "integrators/SmartPathTracer.h"

#include "geometry/PointKDTree.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "integrators/GenericPathTracer.h"
#include "integrators/GenericPathTracerHitCallBack.h"
#include "materials/Material.h"
#include "spectral/SampleServer.h"
#include "spectral/SingleFreq.h"
#include "spectral/SobolSequence.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/Lock.h"
#include "utils/MTwister.h"
#include "utils/Mutex.h"
#include "utils/StopQuery.h"
#include "utils/StringUtils.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace SmartPT
{

namespace
{
const unsigned int num_mutexes = 1000;
const unsigned int num_sobol_dims = 30;

// Collects the positions and normals of camera-walk hits on surfaces that do not only scatter specularly.
class SmartPathTracerEyeRaysHitCallBack final : public GenericPathTracerHitCallBack
{
public:
	SmartPathTracerEyeRaysHitCallBack(std::vector<Vec3<float>>* normals_, std::vector<Vec3<float>>* positions_)
	    : normals(normals_)
	    , positions(positions_)
	{
	}

	void hit(const FullHitInfo& hit, const Vec4f&, ThreadContext&, const SpectralVector&,
	         const PolarisationVec&) override
	{
		const Material* mat = hit.hitMaterial();
		if(mat && mat->onlyDeltaScattering())
			return;
		normals->push_back(Vec3<float>(hit.geometric_normal.x, hit.geometric_normal.y, hit.geometric_normal.z));
		positions->push_back(Vec3<float>(hit.hitpos.x, hit.hitpos.y, hit.hitpos.z));
	}

	std::vector<Vec3<float>>* normals;
	std::vector<Vec3<float>>* positions;
};

// Records each light-walk hit at its nearest disc, under that disc's mutex of the pool. Past the hit
// budget further hits are dropped, reported once.
class SmartPathTracerLightRaysHitCallBack final : public GenericPathTracerHitCallBack
{
public:
	SmartPathTracerLightRaysHitCallBack(SmartPathTracer* tracer_, const PointKDTree* tree_,
	                                    std::vector<Mutex*>& cell_mutexes_, size_t max_hits_)
	    : tracer(tracer_)
	    , tree(tree_)
	    , cell_mutexes(cell_mutexes_)
	    , num_mutexes_(num_mutexes)
	    , max_hits(max_hits_)
	    , num_hits(0)
	    , budget_reported(false)
	{
	}

	void hit(const FullHitInfo& hit, const Vec4f& dir, ThreadContext& context, const SpectralVector& wavelengths,
	         const PolarisationVec& weight) override
	{
		// No tree means that no disc was placed, so there is nowhere to file the hit.
		if(!tree)
			return;
		// Reserves a place before storing and gives it back when over budget, so concurrent
		// workers cannot overshoot and the counter settles at the number stored.
		if(num_hits.fetch_add(1, std::memory_order_relaxed) >= max_hits)
		{
			num_hits.fetch_sub(1, std::memory_order_relaxed);
			if(!budget_reported.exchange(true))
				conPrint("Smart path tracer: hit memory budget reached (" + ::toString((uint64_t)max_hits) +
				         " hits); further photon hits are not stored.");
			return;
		}
		const uint32_t i = tree->getNearestPoint(Vec3<float>(hit.hitpos.x, hit.hitpos.y, hit.hitpos.z), context);

		const Vec4f w = -dir;
		float phi = std::atan2(w.y, w.x);
		// atan2 gives negative angles for half the circle: -pi/2 becomes 3 pi/2, stored as u =
		// 0.75.
		if(phi < 0)
			phi += 6.2831855f;
		// Rounding can push a unit vector's z slightly past 1, where acos would return NaN.
		const float cosine = std::max(-1.0f, std::min(1.0f, w.z));
		float X = 0, Y = 0, Z = 0;
		for(int k = 0; k < 7; ++k)
		{
			const Vec3<float> xyz = SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[k]);
			X += weight[k] * xyz.x;
			Y += weight[k] * xyz.y;
			Z += weight[k] * xyz.z;
		}
		// The factors are 1/7 for the mean over the seven wavelengths summed above, then 1/(2 pi)
		// and 1/pi.
		const Hit h{X * 0.14285715f, Y * 0.14285715f, Z * 0.14285715f, phi * 0.15915494f,
		            std::acos(cosine) * 0.31830987f};

		// Discs 345 and 1345 share mutex 345; two workers appending to one disc meet on the same
		// mutex.
		Lock lock(*cell_mutexes[i % num_mutexes_]);
		tracer->cell_data[i].hits.push_back(h);
	}

	size_t numStored() const { return num_hits.load(); }

	SmartPathTracer* tracer;
	const PointKDTree* tree;
	std::vector<Mutex*>& cell_mutexes;
	unsigned int num_mutexes_;

private:
	size_t max_hits;
	std::atomic<size_t> num_hits;
	std::atomic<bool> budget_reported;
};

// Polls the stop query every few iterations of each worker; once one has seen the stop, every worker ends.
class StopPoll
{
public:
	explicit StopPoll(const StopQuery* query_)
	    : query(query_)
	{
	}
	bool operator()(unsigned int i)
	{
		if(stopped.load(std::memory_order_relaxed))
			return true;
		// i is the caller's loop index, so a worker counting from 0 asks the query at 0, 256, 512
		// and so on; without a query nothing stops.
		if(query && i % 256 == 0 && query->stopRequested())
			stopped.store(true, std::memory_order_relaxed);
		return stopped.load(std::memory_order_relaxed);
	}
	bool seen() const { return stopped.load(); }

private:
	const StopQuery* query;
	std::atomic<bool> stopped{false};
};

} // namespace

SmartPathTracer::Counts& SmartPathTracer::defaultCounts()
{
	static Counts counts;
	return counts;
}

SmartPathTracer::SmartPathTracer()
    : counts(defaultCounts())
    , num_stored_hits(0)
{
}

SmartPathTracer::~SmartPathTracer() {}

bool SmartPathTracer::preprocess(const World& world, const RendererSettings& settings, const StopQuery* stop,
                                 int num_threads)
{
	StopPoll stop_poll(stop);
	// Called after each parallel loop, since a return from inside one is not allowed; it drops
	// partial results so that a stopped run leaves nothing behind.
	auto stopped = [&]
	{
		if(!stop_poll.seen())
			return false;
		cell_data.clear();
		distributions.clear();
		point_tree.reset();
		num_stored_hits = 0;
		conPrint("Smart path tracer preprocess stopped.");
		return true;
	};
	// At least 1 and at most what OpenMP allows: 16 requested with a maximum of 8 gives 8. N also
	// sizes the arrays indexed by thread number.
	const int N = std::max(1, num_threads > 0 ? std::min(num_threads, omp_get_max_threads()) : omp_get_max_threads());
	conPrint("Doing smart path tracer preprocess...");
	conPrint("Shooting disc rays...");

	const Rect2<double> rect = settings.computeNormedRenderRegion();
	std::vector<std::vector<Vec3<float>>> normals(N), positions(N);
	// The division drops the remainder: 20000 paths on 12 workers run 1666 each, 19992 in all.
	const unsigned int eye_paths_per_thread = counts.num_eye_paths / (unsigned int)N;
#pragma omp parallel for schedule(static) num_threads(N)
	for(int job = 0; job < N; ++job)
	{
		const int t = omp_get_thread_num();
		MTwister rng((uint32_t)t);
		SobolSequence sobol(4294967295u, num_sobol_dims, rng);
		SampleServer server;
		ThreadContext context;
		// Each worker appends to its own lists, so the camera walks need no lock for them.
		SmartPathTracerEyeRaysHitCallBack callback(&normals[t], &positions[t]);
		GenericPathTracer tracer(context, world, rng, PathSampler::ILLUMINATION_ALL, rect, settings, 0.0, 1.0,
		                         &callback);
		for(unsigned int i = 0; i < eye_paths_per_thread && !stop_poll(i); ++i)
		{
			sobol.initSamples(server, false, 0);
			tracer.buildPathForSamples(server);
		}
	}
	if(stopped())
		return false;

	std::vector<Vec3<float>> all_normals, all_positions;
	for(int t = 0; t < N; ++t)
	{
		all_normals.insert(all_normals.end(), normals[t].begin(), normals[t].end());
		all_positions.insert(all_positions.end(), positions[t].begin(), positions[t].end());
	}
	normals.clear();
	positions.clear();
	conPrint("Number of discs: " + ::toString((uint64_t)all_positions.size()));

	// Cleared first so that a repeated run starts from invalid, empty distributions; compile would
	// otherwise keep an old table for a disc without hits.
	distributions.clear();
	distributions.resize(all_positions.size());
	std::vector<std::unique_ptr<Mutex>> mutex_pool(num_mutexes);
	std::vector<Mutex*> mutexes(num_mutexes);
	for(unsigned int i = 0; i < num_mutexes; ++i)
	{
		mutex_pool[i] = std::make_unique<Mutex>();
		mutexes[i] = mutex_pool[i].get();
	}

	conPrint("Building point tree...");
	point_tree.reset();
	if(!all_positions.empty())
		point_tree = std::make_unique<PointKDTree>(all_positions);
	// Sized before the light walks start, so that workers append only to the inner vectors and the
	// outer one never reallocates under them.
	cell_data.assign(all_positions.size(), SPTCellData());

	// One callback serves all workers, since the hit budget and the discs are shared.
	SmartPathTracerLightRaysHitCallBack light_callback(this, point_tree.get(), mutexes, counts.max_stored_hits);
	conPrint("Shooting photons... (" + ::toString(counts.num_light_paths) + " photon paths)");
	const unsigned int light_paths_per_thread = counts.num_light_paths / (unsigned int)N;
#pragma omp parallel for schedule(static) num_threads(N)
	for(int job = 0; job < N; ++job)
	{
		const int t = omp_get_thread_num();
		MTwister rng((uint32_t)t);
		SobolSequence sobol(4294967295u, num_sobol_dims, rng);
		SampleServer server;
		ThreadContext context;
		GenericPathTracer tracer(context, world, rng, PathSampler::ILLUMINATION_ALL, rect, settings, 0.0, 1.0,
		                         &light_callback);
		// About ten progress lines: 50000000 paths on 16 workers are 3125000 each, so one line per
		// 312500.
		const unsigned int report_every = std::max(1u, light_paths_per_thread / 10);
		for(unsigned int i = 0; i < light_paths_per_thread && !stop_poll(i); ++i)
		{
			sobol.initSamples(server, false, 0);
			tracer.buildLightPathForSamples(server);
			if(t == 0 && light_paths_per_thread > 1000 && i % report_every == 0)
				conPrint("Thread zero has shot " + ::toString(i) + " photon paths.");
		}
	}
	// Read before stopped(), which resets it to zero after a stop.
	num_stored_hits = light_callback.numStored();
	if(stopped())
		return false;

	conPrint("Compiling distributions...");
	{
		std::vector<std::unique_ptr<ThreadContext>> contexts(N);
		for(auto& c : contexts)
			c = std::make_unique<ThreadContext>();
		const int num_cells = (int)cell_data.size();
#pragma omp parallel for schedule(static) num_threads(N)
		// An OpenMP loop cannot break, so after a stop the remaining cells are skipped one by one.
		// Each distribution is written by one worker and needs no lock.
		for(int i = 0; i < num_cells; ++i)
			if(!stop_poll((unsigned int)i))
				distributions[i].compile(*contexts[omp_get_thread_num()], cell_data[i]);
	}
	if(stopped())
		return false;
	conPrint("Done compiling distributions.");

	// A tree exists only when there is at least one disc, so the index found is valid in both
	// arrays.
	if(point_tree)
	{
		ThreadContext context;
		const uint32_t i = point_tree->getNearestPoint(Vec3<float>(27.8f, -8.0f, 11.0f), context);
		conPrint("i: " + ::toString(i));
		// The plots are diagnostics: one that cannot be written is reported and the render goes on.
		try
		{
			cell_data[i].plot(counts.cell_plot_path);
			// A disc without hits has no table to plot.
			if(distributions[i].valid)
				distributions[i].plot(counts.density_plot_path);
		}
		catch(const Tavrin::Exception& e)
		{
			conPrint("Warning: smart path tracer plot not written: " + e.what());
		}
	}

	mutexes.clear();
	mutex_pool.clear();
	conPrint("Done smart path tracer preprocess.");
	return true;
}

} // namespace SmartPT
