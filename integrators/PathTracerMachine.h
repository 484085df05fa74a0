#pragma once

#include "geometry/BatchedRayTracerRay.h"
#include "geometry/BatchedRayTracerResult.h"
#include "geometry/HitInfo.h"
#include "materials/MediaList.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Rect2.h"
#include "utils/Vec4f.h"

#include <cstdint>
#include <vector>

class Medium;
class MTwister;
class Object;
class RendererSettings;
class SampleBuffer;
class SobolSequence;
class ThreadContext;
class World;

// One camera path traced in pieces for the batched sampler: each step reads the results of the rays the
// machine emitted in the previous pass (its two slots), advances the path by at most one vertex and emits
// at most two rays: a shadow ray towards a sampled light point, then the continuation ray. A path that has
// ended with nothing in flight is replaced by a new camera path in the same step. A path's contributions are
// summed (per light layer) and go to the sampler's film buffer as one sample when the path ends, as the path
// tracer splats them. The estimator is the unidirectional builder's (light sample with MIS at every non-specular
// surface vertex and, in media of index 1, at one in five medium scatters; media transmittance on the camera-side
// segment and on the shadow segment; the emission MIS weight only on the emitted term), with the cosine and 1/pdf
// of a surface sample applied at the next scattering vertex; at max_depth a specular direction, or the direction a
// medium vertex samples, is followed for one last segment, which counts only the emission it meets (the builder's
// max_depth + 2 segments).
// Sample point: 32 Sobol dimensions, then the generator. A plain fixed-size record; owned by one sampler and used by
// one thread.
class alignas(16) PathTracerMachine final
{
public:
	// What the sampler lends each step.
	struct Context
	{
		SampleBuffer& film;
		std::vector<float>& scatter_samples; // World::getMaxNumScatterSamplesRequired() entries
		float splat_scale;
		SobolSequence& sobol;
		MTwister& rng;
		const World& world;
		const Rect2<double>& region;
		float area_factor; // 1 / area of region
		ThreadContext& context;
		const RendererSettings& settings;
		unsigned int num_layers; // world.getNumLayers(), asked once per batch
		// No surface of the world lets a shadow ray through (!world.anyPotentiallyNullMaterial()): shadow rays
		// ask occlusion queries, and any hit short of the light blocks.
		bool occlusion_shadows;
	};

	PathTracerMachine();
	~PathTracerMachine();

	// Emits into out (out_count increased per ray). Returns the number of samples finished: the path that
	// ended in this step, and the camera attempts rejected before the new path started (0 when the step only
	// continued a path). Both times are set to 0.
	unsigned int step(const Context& c, const BatchedRayTracerRay* rays, const BatchedRayTracerResult* results,
	                  unsigned int slot, BatchedRayTracerRay* out, uint32_t& out_count, double& time_a, double& time_b);
	// Advances the path in flight (state not 0) by the results of its rays; true when it has ended, with
	// nothing emitted (state 0 again) and its light splatted.
	bool advance(const Context& c, const BatchedRayTracerRay* rays, const BatchedRayTracerResult* results,
	             unsigned int slot, BatchedRayTracerRay* out, uint32_t& out_count);
	// Advances the path by the results of the rays in flight.
	void scatterRay(const Context& c, const BatchedRayTracerRay* rays, const BatchedRayTracerResult* results,
	                unsigned int slot, BatchedRayTracerRay* out, uint32_t& out_count);
	// Starts a camera path (redrawing while the lens point is not visible); returns the attempts.
	unsigned int createCameraRay(const Context& c, BatchedRayTracerRay& out);
	// One film sample of the path's position; nothing for an all-zero or non-finite colour.
	void splat(const Context& c, const SpectralVector& radiance, unsigned int layer) const;
	// Abandons the path, its light not yet splatted and any rays in flight.
	void reset()
	{
		state = 0;
		radiance_pending = false;
	}

	int getState() const { return state; }
	bool isShadowPending() const { return shadow_pending; }
	bool isContinuationPending() const { return continuation_pending; }

private:
	float draw(const Context& c);
	void emit(const Vec4f& origin, const Vec4f& dir, BatchedRayTracerRay* out, uint32_t& out_count);
	// Emits the shadow ray from p (geometric normal n, spawn offset; 0 off any surface) to the light point
	// (makeJoinRay), its query bounded by shadow_limit.
	void emitShadow(const Context& c, const Vec4f& p, const Vec4f& n, float offset, BatchedRayTracerRay* out,
	                uint32_t& out_count);
	// Adds a contribution to the path's light in layer (splatting the light of another layer first).
	void addContribution(const Context& c, const PolarisationVec& w, bool single, unsigned int layer);
	void splatPathRadiance(const Context& c);
	// Sets nee_contribution and nee_layer for the light point light_hit on light (at light_pos, geometric
	// normal N_l, as sampled), seen along w_l at dist from the vertex whose normal is last_scatter_normal; nee:
	// the throughput towards it times the BSDF and the segment's transmittance, bsdf_pdf: the BSDF sampling
	// density of w_l.
	void setLightContribution(const Context& c, const Object& light, const HitInfo& light_hit, const Vec4f& N_l,
	                          const PolarisationVec& nee, const Vec4f& w_l, float dist, float bsdf_pdf);

	SpectralVector wavelengths;
	PolarisationVec throughput;
	SpectralVector lanes; // the path's lane probabilities for distance sampling (LaneOps::updateLanes)
	MediaList media;
	uint32_t sample_index;
	float time;
	int32_t state;
	const Object* last_hit_object;
	uint32_t last_hit_sub_elem;
	float last_hit_u, last_hit_v;
	bool last_vertex_in_medium;
	bool medium_light_sampled; // the last medium vertex sampled a light (MLTPathTracer::mediumSamplesLights)
	Vec4f last_scatter_normal;
	uint32_t depth;
	bool dispersive;
	float image_x, image_y;
	bool shadow_pending;
	bool continuation_pending;
	// The continuation is the path's last segment (from the vertex at max_depth), which only counts the emission
	// it meets.
	bool last_segment;
	bool radiance_pending; // path_radiance holds light not yet splatted
	float shadow_limit;    // a hit at or beyond it along the shadow ray counts as reaching the light
	Vec4f light_pos;       // the sampled light point at the path's time
	float light_offset;    // its spawn offset (World::sampledPointOffset)
	Vec4f light_normal;    // its geometric normal
	float scatter_length;
	// What the light point adds when the shadow ray reaches it (the shadow segment's transmittance and the MIS
	// weight included), in layer nee_layer (beyond every layer when it adds nothing).
	PolarisationVec nee_contribution;
	unsigned int nee_layer;
	bool nee_dispersive;    // the path's dispersion flag when the light sample was taken
	float last_scatter_pdf; // the last scattering vertex's direction density (BSDF or phase function)
	bool last_scatter_delta;
	unsigned int path_layer;      // the layer of path_radiance
	SpectralVector path_radiance; // the path's contributions (MLTPathTracer::accumContributions sums)
	float samples[32];
};
