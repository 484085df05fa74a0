#pragma once

#include "geometry/BatchedRayTracerRay.h"
#include "geometry/BatchedRayTracerResult.h"
#include "geometry/FullHitInfo.h"
#include "integrators/RayPathVertex.h"
#include "materials/MediaList.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Rect2.h"
#include "utils/Vec3.h"
#include "utils/Vector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Medium;
class Object;
class MTwister;
class RendererSettings;
class SampleBuffer;
class SingleBatch;
class SobolSequence;
class ThreadContext;
class World;

// A bidirectional path advanced through a ray batch: per path an eye subpath from the camera and a light
// subpath from a light grow one vertex per pass each, from the results of the rays the machine wrote in the
// previous pass; when both have ended the connection rays between their vertices are written (as many per
// pass as the output list holds), and the path formed by the whole eye subpath (the t = 0 strategy, the only one
// evaluated, so with weight 1) is evaluated and splatted. The connection rays' results
// are not read. Samples: the path's 32-dimension Sobol point, then the generator.
// States: 0 needs a new path, 1 subpaths in flight, 2 connection rays being written.
class BidirPathTracerMachine
{
public:
	// Everything a step reads besides the machine: the sampler's resources.
	struct Env
	{
		SampleBuffer& sample_buffer;
		std::vector<float>& scatter_samples;
		float scale;
		SobolSequence& sobol;
		MTwister& rng;
		const World& world;
		const Rect2<double>& render_rect;
		ThreadContext& context;
		const RendererSettings& settings;
	};

	BidirPathTracerMachine();
	~BidirPathTracerMachine();
	BidirPathTracerMachine(BidirPathTracerMachine&&) noexcept;
	BidirPathTracerMachine& operator=(BidirPathTracerMachine&&) noexcept;

	// One pass. Rays go to the end of out, whose entry j is slot first_slot + j of the batch; out never grows
	// beyond slot_count. Returns the samples finished in the pass: the camera attempts of a path once its
	// light is splatted (or of a start that found no visible lens point), else 0.
	unsigned int step(unsigned int machine_index, SampleBuffer& sample_buffer, std::vector<float>& scatter_samples,
	                  float scale, SobolSequence& sobol, MTwister& rng, const World& world,
	                  const Rect2<double>& render_rect, ThreadContext& context, const RendererSettings& settings,
	                  SingleBatch& batch, unsigned int first_slot, qz::Vector<BatchedRayTracerRay, 16>& out,
	                  unsigned int slot_count);

	// Starts the eye subpath (redrawing the Sobol point while the lens point is invisible); the attempts.
	unsigned int traceEyeSubPath(Env& env, BatchedRayTracerRay& ray_out);
	// Starts the light subpath; false (no ray) in a scene without lights.
	bool traceLightSubPath(Env& env, BatchedRayTracerRay& ray_out);
	// Extends a subpath by the result of its last ray; true when it wrote the next ray.
	bool buildSubPath(Env& env, bool light, const BatchedRayTracerResult& result, BatchedRayTracerRay& ray_out);

	void doConnectingEdgesSetup(Env& env);
	void buildOriginalNextVertPDs(Env& env);
	// Area density of vertex b generated from vertex a along dir (solid-angle density pdf_sa).
	static double nextVertAreaPDF(const RayPathVertex& a, const RayPathVertex& b, double pdf_sa, int b_side);
	void processElementaryPathGivenResult(Env& env, unsigned int s, unsigned int t,
	                                      const BatchedRayTracerResult* result);
	// Weight, film position and layer of strategy (s, t); false when it carries nothing.
	bool elementaryPathThroughput(Env& env, unsigned int s, unsigned int t, const BatchedRayTracerResult* result,
	                              PolarisationVec& weight_out, Vec2<float>& film_out, int& layer_out);
	double getPDFWeighting(unsigned int s, unsigned int t);
	void buildFullSubpathPdfs(unsigned int s, unsigned int t);
	void doConnectingEdgesFinish(Env& env);
	// For s >= 2 and t >= 1 the ray from light vertex t - 1 towards eye vertex s - 1; 0 otherwise.
	int getElementaryConnectingEdgeRay(unsigned int s, unsigned int t, BatchedRayTracerRay& ray_out) const;
	double firstVertOffLightAreaPDF(Env& env) const;
	void debugPrintPath() const;
	void checkLightEdgeDirsAndLengths() const {}
	void checkEyeEdgeDirsAndLengths() const {}

	// Ends the path in flight without starting another: its rays (those in flight and those held back) and
	// every later one are traced through trace, its light splatted. Returns its camera attempts, 0 in state 0.
	unsigned int finishPath(Env& env,
	                        const std::function<void(const BatchedRayTracerRay&, BatchedRayTracerResult&)>& trace);

	void reset()
	{
		state = 0;
		pending_samples = 0;
	}

	// Inspection.
	int getState() const { return state; }
	unsigned int numEyeVerts() const { return eye_verts.size(); }
	unsigned int numLightVerts() const { return light_verts.size(); }
	unsigned int getTrimCount() const { return trim_count; }
	bool eyeActive() const { return eye_active; }
	bool lightActive() const { return light_active; }
	// Contributions evaluated and their strategies' light-vertex counts, since construction.
	unsigned int numStrategiesEvaluated() const { return num_evaluated; }
	unsigned int numStrategiesEvaluatedWithLightVertices() const { return num_evaluated_with_light; }
	// Subpath sizes of the path whose connections were set up last.
	unsigned int lastPathEyeVerts() const { return last_eye_verts; }
	unsigned int lastPathLightVerts() const { return last_light_verts; }

private:
	struct Walk
	{
		MediaList media;
		bool ended_on_emitter = false;
		bool last_in_medium = false;
		float last_pdf = 1.0f; // solid-angle density of the last sampled direction
		const Object* last_object = nullptr;
		uint32_t last_sub_elem = 0xFFFFFFFF;
		Vec2<float> last_coords = Vec2<float>(0, 0);
		PolarisationVec C; // weight carried by the ray in flight
		// Lane probabilities for distance sampling (LaneOps::updateLanes).
		SpectralVector lanes = SpectralVector::filled(0.125f);
	};

	float nextSample(Env& env);
	// buildSubPath on the subpath's own ray, ending the subpath (inactive) at its longest; true while it goes on.
	bool advanceSubPath(Env& env, bool light, const BatchedRayTracerResult& result);
	void trimCapacities();

	Walk eye_walk;
	Walk light_walk;
	qz::Vector<RayPathVertex, 16> eye_verts;
	qz::Vector<RayPathVertex, 16> light_verts;
	qz::Vector<FullHitInfo, 16> eye_hits;
	qz::Vector<FullHitInfo, 16> light_hits;
	qz::Vector<RayPathVertex*, 16> full_path;
	std::unique_ptr<RayPathVertex> spare[2];
	std::vector<double> fwd_pdfs; // area densities along the full path, as generated from the eye end
	std::vector<double> rev_pdfs; // as they would be generated from the light end

	SpectralVector wavelengths;
	double time;
	uint32_t sample_index;
	float samples[32];
	Vec2<float> film_pos;
	int32_t layer;
	Vec3<float> cie[8];
	float accum[8];

	int32_t state;
	bool eye_active, light_active;
	bool eye_deferred, light_deferred;
	BatchedRayTracerRay eye_ray, light_ray;
	unsigned int eye_slot, light_slot;
	unsigned int conn_first_slot, conn_next_slot, conn_s, conn_t;
	unsigned int trim_count;
	unsigned int num_evaluated;
	unsigned int num_evaluated_with_light;
	unsigned int last_eye_verts, last_light_verts;
	unsigned int pending_samples; // camera attempts of the path in flight, counted when it ends
};

// mediumSamplingAlbedo (the survival probability of a medium vertex): MultiBidirectionalPathTracer.h.
// Phase function times scattering coefficient at a medium vertex, else the object's BSDF (or adjoint).
void getBSFDOrPhaseFunc(ThreadContext& context, const RayPathVertex& vertex, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool delta, bool adjoint, PolarisationVec& weight_out);

namespace BidirTest
{
inline void test() {}
} // namespace BidirTest
