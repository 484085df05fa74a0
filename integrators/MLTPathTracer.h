#pragma once

#include "geometry/FullHitInfo.h"
#include "integrators/PathBuilder.h"
#include "integrators/PathSampler.h"
#include "materials/MediaList.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Rect2.h"
#include "utils/Vector.h"

#include <string>
#include <vector>

class Material;
class Medium;
class MTwister;
class Object;
class PhaseFunction;
class Ray;
class RendererSettings;
class SampleServerWrapper;
class ThreadContext;
class World;

// The unidirectional path builder: a path from the camera through surfaces and media, with a light sample
// (multiple importance sampled against the BSDF) at every non-specular surface vertex and, in media of index 1,
// at one in five medium scatters (against the phase function, which alone continues the path), ending on an emitter,
// by Russian roulette or at the depth limit: max_depth + 1 vertices, whose last one's light sample is the last
// segment; where that does not cover the direction the vertex sampled (a specular one, or any from a medium vertex)
// the ray along it is, counting only the emission it meets. Every random decision reads the next primary sample. Eight
// wavelengths per path; after a dispersive event only the eighth counts. No allocation per path.
// The illumination type splits the light by path length so that types 1 and 2 sum to type 0: type 1 counts
// emission seen by the first two rays and the light sample at the first vertex; type 2 the rest. With
// render_foreground_alpha a path is one coverage splat: X = 1 when the camera ray meets an object, else Y = 1.
class MLTPathTracer final : public PathBuilder
{
public:
	MLTPathTracer(ThreadContext& context, const World& world, MTwister& rng,
	              PathSampler::ILLUMINATION_TYPE illumination_type, const Rect2<double>& region,
	              const RendererSettings& settings, double shutter_start, double shutter_end);
	~MLTPathTracer() override;

	bool buildPathForSamples(SampleServer& samples, std::vector<ContributionSplat>& splats) override;
	std::string getStats(double a, double b) override;
	void resetStats() override;

	// Traces the path of ray and adds its light to the layer accumulators. scattered: the path met something
	// other than the background; ended: it ended on an emitter, a black BSDF or after the first vertex.
	void doTrace(const Ray& ray, PolarisationVec& w, const SpectralVector& wavelengths, double time,
	             SampleServerWrapper& samples, PathSampler::ILLUMINATION_TYPE type, bool stop_after_first_vertex,
	             bool& scattered, bool& ended);

	// Asks the hit object to sample a direction; sets dispersed when it crosses a dispersive material.
	static bool sampleDirection(const float* samples, unsigned int n, ThreadContext& context, const Vec4f& dir_in,
	                            FullHitInfo& hit, float wavelength, const Material& mat, Vec4f& dir_out,
	                            bool& dispersed, bool& delta);
	// In a clear medium (index 1) of a world with lights, a medium scatter samples a light with probability
	// medium_light_prob, weighted against the phase sample by the balance heuristic on the densities
	// medium_light_prob * pL and pP; the phase function alone continues the path, so its weight does not grow.
	static constexpr float medium_light_prob = 0.2f;
	static bool mediumSamplesLights(const Medium& medium, const World& world);
	// The MIS weight of emission found by the phase sample (density phase_pdf) of a medium scatter that sampled
	// lights, where the light sample's solid-angle density of that point is light_pdf.
	static float phaseSampleWeight(float phase_pdf, float light_pdf)
	{
		return phase_pdf / (phase_pdf + medium_light_prob * light_pdf);
	}
	// A medium scatter's light sample, before its shadow ray.
	struct MediumLightSample
	{
		PolarisationVec contribution; // its MIS-weighted light, the shadow segment's transmittance not included
		Vec4f light_pos;
		Vec4f dir; // towards light_pos
		float dist;
		Vec4f light_normal;
		float light_offset; // World::sampledPointOffset of the light point
		unsigned int layer;
	};
	// The light sample at the medium scatter point x (arrival direction dir, path weight w there) that u gives:
	// false when u.x does not pick one (the probability medium_light_prob) or it can add nothing. The phase
	// sample it is weighted against is followed from every medium vertex, the last one's included.
	static bool sampleMediumLight(ThreadContext& context, const World& world, const PhaseFunction& phase,
	                              const Vec4f& x, const Vec4f& dir, const PolarisationVec& w,
	                              const SpectralVector& wavelengths, double time, Vec2<float> u,
	                              MediumLightSample& out);

	// Adds w into acc: only the eighth value on dispersed paths, else the first seven with weight 1/7.
	static void accumContributions(const PolarisationVec& w, bool single, SpectralVector& acc);
	void accumContributions(const PolarisationVec& w, bool single, unsigned int layer);

	// Luminance along ray (primary samples from the wrapper); diagnostic.
	double luminance(const std::vector<const Medium*>& media, const Ray& ray, SampleServerWrapper& samples);
	// The spectral radiance along ray (zero: the layers are not yet read back); diagnostic.
	void getSpectralRadiance(const std::vector<const Medium*>& media, const SpectralVector& wavelengths, const Ray& ray,
	                         double time, SampleServerWrapper& samples, SpectralVector& out);

	MTwister& getRNG() { return rng; }
	const SpectralVector& getLayerAccumulator(unsigned int layer) const { return layer_acc[layer]; }
	// Rays traced by the last doTrace (for tests and statistics).
	unsigned int getLastNumRaysTraced() const { return last_num_rays; }

private:
	// Light sample at a surface vertex; current is the medium the path arrived in. At the path's last vertex
	// (last_vertex: the direction it samples is not traced) the light sample alone finds the light there.
	void directLightSample(const FullHitInfo& hit, const Vec4f& dir, const PolarisationVec& w,
	                       const SpectralVector& wavelengths, double time, const Medium* current,
	                       const Medium* interior, bool entering, SampleServerWrapper& samples, bool dispersed,
	                       bool last_vertex);

	// Traces the shadow ray of a medium scatter's light sample from x in medium and adds its light.
	void mediumLightSample(const Medium& medium, const Vec4f& x, const MediumLightSample& sample,
	                       const SpectralVector& wavelengths, double time, bool dispersed);

	ThreadContext& context;
	const World& world;
	MTwister& rng;
	PathSampler::ILLUMINATION_TYPE illumination_type;
	MediaList media;
	Rect2<double> region;
	float inv_region_area;
	const RendererSettings& settings;
	double shutter_start;
	double shutter_end;
	std::vector<float> scatter_samples;
	qz::Vector<SpectralVector, 16> layer_acc;
	double stats[10];
	unsigned int last_num_rays;
	bool last_path_dispersed;
};
