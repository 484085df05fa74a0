#pragma once

#include "geometry/FullHitInfo.h"
#include "integrators/PathBuilder.h"
#include "integrators/PathSampler.h"
#include "integrators/RayPathVertex.h"
#include "materials/MediaList.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Rect2.h"
#include "utils/Vec2.h"
#include "utils/Vector.h"

#include <string>
#include <vector>

class Medium;
class MTwister;
class RendererSettings;
class SampleServerWrapper;
class ThreadContext;
class World;

// The bidirectional path builder: per camera sample an eye subpath from the sensor and a light subpath from
// an emitter (even and odd primary-sample dimensions), every eye prefix joined to every light prefix, each
// joined path weighted by the power heuristic over all strategies that could have produced it. Splats: one
// for the camera sample's film position and light layer, plus one per contribution landing elsewhere (light
// paths joined to the lens) or in another layer. Illumination type 1 keeps joined paths of at most 4
// vertices, type 2 those of 5 or more. All storage is reused between calls. With render_foreground_alpha a
// camera sample is one coverage splat: X = 1 when its ray meets an object, else Y = 1.
class MultiBidirectionalPathTracer final : public PathBuilder
{
public:
	MultiBidirectionalPathTracer(ThreadContext& context, const World& world, MTwister& rng,
	                             PathSampler::ILLUMINATION_TYPE illumination_type, const Rect2<double>& render_rect,
	                             const RendererSettings& settings, double shutter_start, double shutter_end);
	~MultiBidirectionalPathTracer() override;

	bool buildPathForSamples(SampleServer& samples, std::vector<ContributionSplat>& splats) override;
	std::string getStats(double a, double b) override;
	void resetStats() override;

	void debugPrintPath() const;
	size_t getNumEyeVerts() const { return eye_verts.size(); }
	size_t getNumLightVerts() const { return light_verts.size(); }
	// The vertices of the longest joined path under settings' max_depth: sensor, lens, the max_depth + 1
	// vertices the unidirectional builder's rays reach, the light its last light sample joins. An eye subpath
	// needs at most that many, a light subpath two fewer.
	static int longestPath(const RendererSettings& settings);

private:
	// Sets the directions, cosines and scattering values of the subpath's vertices from first on (but specular ones)
	// from their neighbours' positions, as a join sets them, so that every strategy weighs a path alike.
	void alignToPositions(qz::Vector<RayPathVertex, 16>& verts, size_t first, bool adjoint,
	                      const SpectralVector& wavelengths);
	// Extends the subpath until it ends or holds max_verts vertices.
	bool buildSubPath(qz::Vector<RayPathVertex, 16>& verts, qz::Vector<FullHitInfo, 16>& hits,
	                  SampleServerWrapper& stream, Vec4f dir, const SpectralVector& wavelengths, double time,
	                  bool adjoint, MediaList& media, double prev_pdf, size_t max_verts);
	void buildOriginalNextVertPDs(const SpectralVector& wavelengths, double time, double p_A);
	double nextVertAreaPDF(const RayPathVertex& v, const RayPathVertex& next, const SpectralVector& wavelengths,
	                       bool include_continuation, bool delta, bool toward_eye);
	void getBSFDOrPhaseFunc(const RayPathVertex& v, const Vec4f& a, const Vec4f& b, const SpectralVector& wavelengths,
	                        bool delta, bool adjoint, PolarisationVec& out);
	bool elementaryPathUnweightedContribution(int s, int t, const SpectralVector& wavelengths, double time,
	                                          int light_layer, const Vec2<double>& film_pos,
	                                          const PolarisationVec& eye_diffraction_weights,
	                                          const Vec2<float>& diffraction_sample, double camera_weight,
	                                          PolarisationVec& c_out, int& layer_out, Vec2<double>& film_pos_out,
	                                          Vec4f& sensor_pos_out, Vec4f& sensor_dir_out, bool& single_out);
	float getContributionWeight(double time, const Vec4f& sensor_pos, const Vec4f& sensor_dir, int s);
	// The medium a join leaves a subpath's end vertex in; null for an emitter that has no containing media.
	const Medium* endMedium(const RayPathVertex& v, const Vec4f& outgoing, int own_side) const;

	ThreadContext& context;
	const World& world;
	MTwister& rng;
	PathSampler::ILLUMINATION_TYPE illumination_type;
	qz::Vector<RayPathVertex, 16> eye_verts;
	qz::Vector<RayPathVertex, 16> light_verts;
	qz::Vector<FullHitInfo, 16> eye_hits;
	qz::Vector<FullHitInfo, 16> light_hits;
	qz::Vector<RayPathVertex*, 16> elementary_path;
	MediaList eye_media;
	MediaList light_media;
	RayPathVertex eye_end_copy;
	RayPathVertex light_end_copy;
	Rect2<double> render_rect;
	float inv_rect_area;
	const RendererSettings& settings;
	std::vector<float> scatter_samples;
};

// The largest of the 8 scattering coefficients over the smallest of the 8 extinctions: the continuation
// probability at a medium vertex.
float mediumSamplingAlbedo(ThreadContext& context, const Vec4f& pos, const Medium& medium,
                           const SpectralVector& wavelengths);
