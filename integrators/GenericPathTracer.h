#pragma once

#include "integrators/PathSampler.h"
#include "materials/MediaList.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Rect2.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"

#include <vector>

class FullHitInfo;
class GenericPathTracerHitCallBack;
class Material;
class Medium;
class MTwister;
class Object;
class PhaseFunction;
class Ray;
class RendererSettings;
class SampleServer;
class SampleServerWrapper;
class ThreadContext;
class World;

// Single random walks from the camera or from a light, following the unidirectional builder's rules
// without light sampling, that report every surface a traced ray meets to a callback with the weight
// carried there. Produces no film. Samples are read in order from one stream (stride 1). One instance per
// thread; the callback is not owned.
class GenericPathTracer
{
public:
	GenericPathTracer(ThreadContext& context, const World& world, MTwister& rng,
	                  PathSampler::ILLUMINATION_TYPE illumination_type, const Rect2<double>& render_rect,
	                  const RendererSettings& settings, double shutter_start, double shutter_end,
	                  GenericPathTracerHitCallBack* callback);
	~GenericPathTracer();

	GenericPathTracer(const GenericPathTracer&) = delete;
	GenericPathTracer& operator=(const GenericPathTracer&) = delete;

	// One walk from the camera; false only when the sampled lens point is invisible.
	bool buildPathForSamples(SampleServer& server);
	// One walk from a light, starting with weight 1; always true (no walk in a scene without lights).
	bool buildLightPathForSamples(SampleServer& server);

	// The walk along ray. radiance is set to 0; the emission of a light that ends the walk is multiplied
	// into weight. ended: the walk ended on an emitter, a black BSDF or after the first hit.
	void doTrace(const Ray& ray, PolarisationVec& weight, const SpectralVector& wavelengths, double time,
	             const World& world, SampleServerWrapper& samples, MTwister& rng, PathSampler::ILLUMINATION_TYPE type,
	             bool first_hit_only, SpectralVector& radiance, bool& foreground, unsigned int& layer, bool& ended);

	// Asks the hit object for a direction with samples[1 .. count - 1] (the first is skipped).
	static bool sampleDirection(const float* samples, unsigned int count, ThreadContext& context, const World& world,
	                            const Vec4f& incoming, FullHitInfo& hit, float wavelength, double time,
	                            const Material& mat, bool flag, Vec4f& dir_out, bool& dispersive, bool& sampled_delta,
	                            const Object*& hit_light);
	static Vec4f samplePhaseDir(ThreadContext& context, const PhaseFunction& phase, const Vec2<float>& u,
	                            const Vec4f& pos, const Vec4f& dir, float wavelength, const Object*& light);
	static float phaseDirPDF(const PhaseFunction& phase, const Vec4f& pos, const Vec4f& dir_in, const Vec4f& dir_out,
	                         float wavelength);
	static float pdfForDirection(ThreadContext& context, const World& world, const FullHitInfo& hit,
	                             const Vec4f& dir_out, const Vec4f& dir_in, float wavelength, double time, bool delta,
	                             bool light_pdf, const Object* light);

private:
	ThreadContext& context;
	const World& world;
	MTwister& rng;
	PathSampler::ILLUMINATION_TYPE illumination_type;
	MediaList media;
	Rect2<double> render_rect;
	const RendererSettings& settings;
	std::vector<float> scatter_samples;
	GenericPathTracerHitCallBack* callback;
};
