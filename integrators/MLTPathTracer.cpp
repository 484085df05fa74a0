#include "integrators/MLTPathTracer.h"

#include "geometry/Camera.h"
#include "geometry/RendererSettings.h"
#include "integrators/JoinRay.h"
#include "integrators/LaneOps.h"
#include "materials/Material.h"
#include "materials/Medium.h"
#include "materials/PathTracingUtils.h"
#include "materials/PhaseFunction.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "spectral/SampleServerWrapper.h"
#include "spectral/SingleFreq.h"
#include "utils/ConPrint.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

using LaneOps::allZero;
using LaneOps::clampContinuation;
using LaneOps::maxOf;
using LaneOps::toWeight;
using LaneOps::updateLanes;

namespace
{
const float one_seventh = 0.142857149f;

// MLTPathTracer::sampleDirection, inlined into the path loop.
inline bool sampleDirectionAtHit(const float* samples, unsigned int n, ThreadContext& ctx, const Vec4f& dir_in,
                                 FullHitInfo& hit, float wavelength, const Material& mat, Vec4f& dir_out,
                                 bool& dispersed, bool& delta)
{
	dispersed = false;
	delta = false;
	if(!hit.hit_object->scatterSingleFreq(ctx, samples, n, hit, wavelength, dir_in, false, delta, dir_out))
		return false;
	const Vec4f& ong = hit.original_geometric_normal;
	if(dot(-dir_in, ong) * dot(dir_out, ong) < 0 && mat.dispersive())
		dispersed = true;
	return true;
}

// The radiance a sampled light point (position pl, normal nl) emits along dir, and its layer.
inline void emittedTowards(ThreadContext& ctx, const Object* light, const Vec4f& pl, const Vec4f& nl,
                           const HitInfo& info, const Vec4f& dir, const SpectralVector& wavelengths, double time,
                           SpectralVector& Le, unsigned int& layer)
{
	FullHitInfo light_hit;
	light_hit.geometric_normal = nl;
	light_hit.original_geometric_normal = nl;
	light_hit.shading_normal = nl;
	light_hit.setShadingBasisFromNormal();
	light_hit.hit_object = light;
	light_hit.exterior_medium = nullptr;
	light_hit.hitpos = pl;
	light_hit.hit_info = info;
	light_hit.tex_coords = &light->getGeometry();
	light->getEmittedSpectralRadiance(ctx, light_hit, dir, wavelengths, time, Le, layer);
}
} // namespace

MLTPathTracer::MLTPathTracer(ThreadContext& context_, const World& world_, MTwister& rng_,
                             PathSampler::ILLUMINATION_TYPE illumination_type_, const Rect2<double>& region_,
                             const RendererSettings& settings_, double shutter_start_, double shutter_end_)
    : context(context_)
    , world(world_)
    , rng(rng_)
    , illumination_type(illumination_type_)
    , region(region_)
    , inv_region_area((float)(1.0 / ((region_.max.x - region_.min.x) * (region_.max.y - region_.min.y))))
    , settings(settings_)
    , shutter_start(shutter_start_)
    , shutter_end(shutter_end_)
    , scatter_samples(world_.getMaxNumScatterSamplesRequired(), 0.0f)
    , layer_acc(world_.getNumLayers())
    , last_num_rays(0)
    , last_path_dispersed(false)
{
	resetStats();
}

MLTPathTracer::~MLTPathTracer() {}

std::string MLTPathTracer::getStats(double, double d)
{
	static const char* const labels[10] = {
	    "      path init:               ",           "      path trace and scatter:  ",
	    "         ray trace:                      ", "         BSDF eval:                      ",
	    "         PDF eval:                       ", "         implicit emitter spec rad calc: ",
	    "         explicit emitter spec rad calc: ", "         luminaire sampling:             ",
	    "         media calc:                     ", "      XYZ calc:                "};
	static const int order[10] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 2};
	std::string s;
	for(int i = 0; i < 10; ++i)
		s += labels[i] + doubleToString(stats[order[i]] / d, 5) + "\n";
	return s;
}

void MLTPathTracer::resetStats()
{
	for(double& s : stats)
		s = 0;
}

void MLTPathTracer::accumContributions(const PolarisationVec& w, bool single, SpectralVector& acc)
{
	if(single)
		acc[7] += w[7];
	else
		for(int k = 0; k < 7; ++k)
			acc[k] += one_seventh * w[k];
}

void MLTPathTracer::accumContributions(const PolarisationVec& w, bool single, unsigned int layer)
{
	accumContributions(w, single, layer_acc[layer]);
}

bool MLTPathTracer::buildPathForSamples(SampleServer& server, std::vector<ContributionSplat>& splats)
{
	splats.clear();
	PolarisationVec w = PolarisationVec::filled(1.0f);
	SampleServerWrapper samples(server, rng, 0, 1);

	const Vec2<float> s01 = samples.nextSamplePair();
	const double time = s01.x;
	const Camera& camera = *world.camera_ptr;
	media.setFromVector(camera.containing_media);

	SpectralVector wavelengths;
	PathTracingUtils::sampleWavelengths(samples.nextSamplePair(), wavelengths);

	const Vec2<float> s45 = samples.nextSamplePair();
	const double fx = region.min.x + (region.max.x - region.min.x) * s45.x;
	const double fy = region.min.y + (region.max.y - region.min.y) * s45.y;
	Vec4f sensor_cs, sensor_ws;
	camera.sensorPosForImCoords(Vec2<double>(fx, fy), time, sensor_cs, sensor_ws);

	Vec4f lens_cs, lens_ws;
	camera.sampleLensPos(samples.nextSamplePair(), time, lens_cs, lens_ws);
	const double vis = camera.lensPosVisibility(lens_cs, time);
	if(vis == 0)
		return false;

	const double D = camera.sensorToLensWS(sensor_cs, lens_cs, time).length2();
	const double dy = lens_cs.y - sensor_cs.y;
	const double cam_weight = (double)(float)camera.getExposureDuration() * vis * dy * dy /
	                          (D * D * camera.lensPosPDF() * camera.sensorPDF() * inv_region_area);
	w *= (float)cam_weight;

	Vec4f dir = camera.lensExitDir(sensor_cs, lens_cs, time);
	if(settings.aperture_diffraction && !settings.post_process_diffraction)
	{
		const Vec2<float> u = samples.nextSamplePair();
		SpectralVector factors;
		const Vec3<double> d =
		    camera.diffractRay(u, Vec3<double>(dir.x, dir.y, dir.z), wavelengths, 1.0, time, factors);
		dir = Vec4f((float)d.x, (float)d.y, (float)d.z, 0);
		w *= factors;
	}

	Ray ray;
	World::makeRay(lens_ws, dir, ray);

	if(settings.render_foreground_alpha)
	{
		// One coverage flag per camera sample, lit or not: foreground when the camera ray meets an object.
		FullHitInfo hit;
		world.traceRay(ray, time, context, nullptr, 0xFFFFFFFF, hit);
		last_num_rays = 1;
		const bool fg = hit.hit_object && !hit.hit_object->isEnvSphereGeometry();
		splats.push_back(ContributionSplat{(float)fx, (float)fy, fg ? 1.0f : 0.0f, fg ? 0.0f : 1.0f, 0.0f, fg, 0});
		return true;
	}

	for(unsigned int l = 0; l < layer_acc.size(); ++l)
		layer_acc[l].set(0);
	bool scattered = false, ended = false;
	doTrace(ray, w, wavelengths, time, samples, illumination_type, false, scattered, ended);

	int rows[8];
	SingleFreq::rowsForWavelengths(wavelengths, rows);

	for(unsigned int l = 0; l < layer_acc.size(); ++l)
	{
		float X = 0, Y = 0, Z = 0;
		for(int k = 0; k < 8; ++k)
		{
			const float* xyz = SingleFreq::reduced_xyz_data_f[rows[k]];
			X += layer_acc[l][k] * xyz[0];
			Y += layer_acc[l][k] * xyz[1];
			Z += layer_acc[l][k] * xyz[2];
		}
		if(X == 0 && Y == 0 && Z == 0)
			continue;
		splats.push_back(ContributionSplat{(float)fx, (float)fy, X, Y, Z, scattered, (int32_t)l});
	}
	return !splats.empty();
}

bool MLTPathTracer::sampleDirection(const float* samples, unsigned int n, ThreadContext& ctx, const Vec4f& dir_in,
                                    FullHitInfo& hit, float wavelength, const Material& mat, Vec4f& dir_out,
                                    bool& dispersed, bool& delta)
{
	return sampleDirectionAtHit(samples, n, ctx, dir_in, hit, wavelength, mat, dir_out, dispersed, delta);
}

void MLTPathTracer::directLightSample(const FullHitInfo& hit, const Vec4f& dir, const PolarisationVec& w,
                                      const SpectralVector& wavelengths, double time, const Medium* current,
                                      const Medium* interior, bool entering, SampleServerWrapper& samples,
                                      bool dispersed, bool last_vertex)
{
	const Vec2<float> u = samples.nextSamplePair();
	if(!world.lightSourceInserted())
		return;
	Vec4f pl, nl;
	const Object* light = nullptr;
	HitInfo light_info;
	world.sampleLuminaireSurfaces(context, u, time, pl, nl, light, light_info);
	if(!light)
		return;

	const Vec4f& x = hit.hitpos;
	const Vec4f diff(pl.x - x.x, pl.y - x.y, pl.z - x.z, 0);
	const float d = diff.length();
	if(!(d > 0))
		return;
	const Vec4f wl = diff / d;
	const float cos_light = std::fabs(dot(wl, nl));
	if(!(cos_light > 0))
		return;

	// A light the BSDF does not pass (behind the surface, or a black lobe) needs no shadow ray.
	PolarisationVec f;
	hit.hit_object->evaluateBSDF(context, hit, wl, -dir, wavelengths, false, f);
	if(allZero(f))
		return;

	SpectralVector Le;
	unsigned int layer = 0;
	emittedTowards(context, light, pl, nl, light_info, -wl, wavelengths, time, Le, layer);
	const float pA = (float)world.luminaireSurfacePDF(*light, light_info, pl, time);
	const float pB =
	    last_vertex ? 0.0f : hit.hit_object->scatterPDF(context, hit, wl, -dir, wavelengths[7], false, false);
	if(!(pA > 0))
		return;

	const float pS = d * d * pA / cos_light;
	const float weight = std::fabs(dot(wl, hit.geometric_normal)) * pS / (pS * pS + pB * pB);
	PolarisationVec contribution = f * Le * w * weight;
	// A light sample that adds nothing (the light's back, an unused layer) needs no shadow ray.
	if(layer >= layer_acc.size() || allZero(contribution))
		return;

	Ray shadow_ray;
	float length = 0;
	makeJoinRay(hit.hitpos, hit.geometric_normal, hit.spawn_offset, pl, nl, World::sampledPointOffset(pl, nl),
	            shadow_ray, length);
	SpectralVector vis;
	world.getTransmittanceAlongEdge(shadow_ray, length, context, time, nullptr, 0xFFFFFFFF, wavelengths, true, vis);
	if(!(maxOf(vis) > 0))
		return;

	// The shadow ray travels in the current medium on the arrival side, else in the medium across.
	const Medium* shadow_medium = current;
	const Vec4f& ong = hit.original_geometric_normal;
	if(dot(-dir, ong) * dot(wl, ong) < 0)
	{
		const Medium* across = interior ? (entering ? interior : hit.exterior_medium) : nullptr;
		if(across)
			shadow_medium = across;
	}
	// The void medium passes everything: no product by 1.
	if(!shadow_medium->isVoid)
	{
		SpectralVector T;
		shadow_medium->transmittance(context, x, wl, d, wavelengths, T);
		contribution *= T;
	}
	accumContributions(contribution, dispersed, layer);
}

bool MLTPathTracer::mediumSamplesLights(const Medium& medium, const World& world)
{
	return medium.IOR() == 1.0f && world.lightSourceInserted();
}

bool MLTPathTracer::sampleMediumLight(ThreadContext& ctx, const World& world, const PhaseFunction& phase,
                                      const Vec4f& x, const Vec4f& dir, const PolarisationVec& w,
                                      const SpectralVector& wavelengths, double time, Vec2<float> u,
                                      MediumLightSample& out)
{
	if(!(u.x < medium_light_prob))
		return false;
	u.x /= medium_light_prob;
	Vec4f pl, nl;
	const Object* light = nullptr;
	HitInfo light_info;
	world.sampleLuminaireSurfaces(ctx, u, time, pl, nl, light, light_info);
	if(!light)
		return false;
	const Vec4f diff(pl.x - x.x, pl.y - x.y, pl.z - x.z, 0);
	const float d = diff.length();
	if(!(d > 0))
		return false;
	const Vec4f wl = diff / d;
	const float cos_light = std::fabs(dot(wl, nl));
	const float pA = (float)world.luminaireSurfacePDF(*light, light_info, pl, time);
	if(!(cos_light > 0) || !(pA > 0))
		return false;

	SpectralVector Le;
	emittedTowards(ctx, light, pl, nl, light_info, -wl, wavelengths, time, Le, out.layer);
	SpectralVector ph;
	phase.evaluate(x, dir, wl, wavelengths, ph);

	// Balance heuristic against the phase sample.
	const float pL = d * d * pA / cos_light;
	const float pP = phase.scatterPDF(x, dir, wl, wavelengths[7]);
	out.contribution = w * ph * Le * (1.0f / (medium_light_prob * pL + pP));
	if(allZero(out.contribution))
		return false;
	out.light_pos = pl;
	out.dir = wl;
	out.dist = d;
	out.light_offset = World::sampledPointOffset(pl, nl);
	out.light_normal = nl;
	return true;
}

void MLTPathTracer::mediumLightSample(const Medium& medium, const Vec4f& x, const MediumLightSample& sample,
                                      const SpectralVector& wavelengths, double time, bool dispersed)
{
	// The scatter point lies on no surface: only the light point's offset.
	Ray shadow_ray;
	float length = 0;
	makeJoinRay(x, sample.dir, 0.0f, sample.light_pos, sample.light_normal, sample.light_offset, shadow_ray, length);
	SpectralVector vis;
	world.getTransmittanceAlongEdge(shadow_ray, length, context, time, nullptr, 0xFFFFFFFF, wavelengths, true, vis);
	if(!(maxOf(vis) > 0))
		return;
	SpectralVector T;
	medium.transmittance(context, x, sample.dir, sample.dist, wavelengths, T);
	accumContributions(sample.contribution * T, dispersed, sample.layer);
}

void MLTPathTracer::doTrace(const Ray& initial_ray, PolarisationVec& w, const SpectralVector& wavelengths, double time,
                            SampleServerWrapper& samples, PathSampler::ILLUMINATION_TYPE type,
                            bool stop_after_first_vertex, bool& scattered, bool& ended)
{
	Vec4f p = initial_ray.start_pos;
	Vec4f dir = initial_ray.unit_dir;
	const Object* last_object = nullptr;
	unsigned int last_sub_elem = 0xFFFFFFFF;
	Vec2<float> last_coords(0, 0);
	Vec4f last_scatter_pos = p;
	// Where p lies on a surface: its geometric normal and spawn offset (0 off any surface).
	Vec4f p_normal(0, 0, 0, 0);
	float p_offset = 0;
	float e = 1.0f;
	bool last_delta = true;
	bool last_in_medium = false;
	// At the last medium scatter: whether it sampled a light, and its phase sample's density.
	bool last_sampled_light = false;
	float last_phase_pdf = 1.0f;
	bool dispersed = false;
	// The last vertex (max_depth) sampled a direction that its light sample does not cover (a specular one, or any
	// from a medium vertex): the ray along it is the path's last segment, which only counts the emission it meets.
	bool last_segment = false;
	// The vertex just scattered from sampled a direction that its light sample does not cover.
	bool uncovered_dir = false;
	int i = 0;
	scattered = false;
	ended = false;
	last_num_rays = 0;
	last_path_dispersed = false;

	// The path's lane probabilities for distance sampling (see updateLanes).
	SpectralVector lanes = SpectralVector::filled(0.125f);
	FullHitInfo hit;
	Ray ray;
	while(true)
	{
		// A ray leaving a medium scatter point may hit the surface the previous segment was heading for.
		World::makeSurfaceRay(p, p_normal, p_offset, dir, ray);
		const Object* ignore_object = last_in_medium ? nullptr : last_object;
		const unsigned int ignore_sub = last_in_medium ? 0xFFFFFFFF : last_sub_elem;
		const double dist = world.traceRay(ray, time, context, ignore_object, ignore_sub, hit);
		++last_num_rays;
		// A hit at no finite distance (coordinates beyond float range) is a miss.
		if(!hit.hit_object || !std::isfinite(dist))
			return;
		const Object* obj = hit.hit_object;

		if(obj == last_object && hit.hit_info.sub_elem_index == last_sub_elem)
		{
			const float du = hit.hit_info.sub_elem_coords.x - last_coords.x;
			const float dv = hit.hit_info.sub_elem_coords.y - last_coords.y;
			const bool counts =
			    (obj->getGeometry().areSubElementsCurved() && du * du + dv * dv >= 9.99999975e-05f) || last_in_medium;
			if(!counts)
				return;
		}
		last_object = obj;
		last_sub_elem = hit.hit_info.sub_elem_index;
		last_coords = hit.hit_info.sub_elem_coords;

		const Medium* M = media.back();
		const PhaseFunction* phase = M->segmentPhaseFunction();
		const float hd = (float)dist;
		double d = DBL_MAX;
		if(phase)
			d = M->sampleDistanceByLanes(context, ray.start_pos, dir, wavelengths, samples.nextSample(), hd, lanes);

		uncovered_dir = false;
		// Only a medium with a phase function scatters.
		if(phase && dist > d)
		{
			// Medium scatter: beyond the last segment's end.
			if(last_segment)
				return;
			const float fd = (float)d;
			SpectralVector lane_pdf, lane_pass;
			M->laneDistancePDFs(context, ray.start_pos, dir, wavelengths, fd, lane_pdf, lane_pass);
			const float dist_pdf = updateLanes(lanes, lane_pdf);
			const Vec4f x = ray.start_pos + dir * fd;
			SpectralVector sigma_s;
			M->sigmaScatter(context, x, wavelengths, sigma_s);
			PolarisationVec k = toWeight(sigma_s) / dist_pdf;

			SpectralVector T;
			M->segmentTransmittance(context, ray.start_pos, dir, fd, wavelengths, T);
			k *= T;
			// The last surface scatter's 1/pdf, still pending, is part of the weight arriving here.
			w /= e;
			e = 1.0f;

			// In a clear medium a light is sampled from here (mediumSamplesLights), the phase function alone
			// continuing the path. The phase sample is followed from the last vertex too (the light sample alone
			// would weigh 1 / pL there, without bound near a light).
			uncovered_dir = true;
			const bool take_light_sample = type == PathSampler::ILLUMINATION_ALL ||
			                               (type == PathSampler::ILLUMINATION_DIRECT && i == 0) ||
			                               (type == PathSampler::ILLUMINATION_INDIRECT && i >= 1);
			last_sampled_light = false;
			if(mediumSamplesLights(*M, world))
			{
				const Vec2<float> ul = samples.nextSamplePair();
				if(take_light_sample)
				{
					last_sampled_light = true;
					MediumLightSample ls;
					if(sampleMediumLight(context, world, *phase, x, dir, w * k, wavelengths, time, ul, ls) &&
					   ls.layer < layer_acc.size())
						mediumLightSample(*M, x, ls, wavelengths, time, dispersed);
				}
			}

			const Vec4f new_dir = phase->sampleDir(samples.nextSamplePair(), x, dir, wavelengths[7]);
			p = x;
			p_offset = 0;
			scattered = true;
			const float pdf = phase->scatterPDF(x, dir, new_dir, wavelengths[7]);
			if(!(pdf > 0))
				return;
			SpectralVector ph;
			phase->evaluate(x, dir, new_dir, wavelengths, ph);
			k *= ph;
			k /= pdf;
			last_phase_pdf = pdf;

			if(i > 2)
			{
				const float q = clampContinuation(dispersed ? k[7] : maxOf(k));
				if(samples.nextSample() >= q)
					return;
				w /= q;
			}
			w *= k;
			// A weight that carries no light ends the path: zero, or not finite, as coefficients out of float
			// range give (a zero scatter distance and a 0 / 0 density), where the path would otherwise stay in
			// place until max_depth.
			const float w_max = dispersed ? w[7] : maxOf(w);
			if(!(w_max > 0 && w_max <= FLT_MAX))
				return;
			last_in_medium = true;
			last_scatter_pos = x;
			dir = new_dir;
		}
		else
		{
			// Surface hit.
			if(phase)
			{
				SpectralVector lane_pdf, lane_pass;
				M->laneDistancePDFs(context, ray.start_pos, dir, wavelengths, hd, lane_pdf, lane_pass);
				w /= updateLanes(lanes, lane_pass);
			}
			else if(!M->isVoid) // the void medium's probability of passing is 1
				w /= M->probabilityNotScattered(context, ray.start_pos, dir, wavelengths, hd);
			const Material* mat = obj->getMaterialForHit(hit.hit_info);
			const bool is_null = obj->isNullAtHit(context, hit.hit_info, time);
			const Medium* interior = mat->getInteriorMedium();
			const bool entering = dot(-dir, hit.original_geometric_normal) > 0;
			const bool process = !is_null && PathTracingUtils::shouldProcessScatter(interior, entering, media);

			// The weight of emission found here, and of the continuing path. Only the emitted term takes the
			// MIS weight against light sampling; a continuing path keeps the plain 1/e.
			PolarisationVec w_emit;
			if(process)
			{
				if(last_in_medium && last_sampled_light && obj->isEmitter())
				{
					// Found by the phase sample of a medium scatter that also sampled a light.
					const Vec4f to_last = hit.hitpos - last_scatter_pos;
					const float pL = (float)world.luminaireSurfacePDF(*obj, hit.hit_info, hit.hitpos, time) *
					                 to_last.length2() / std::fabs(dot(dir, hit.geometric_normal));
					w /= e;
					w_emit = w * phaseSampleWeight(last_phase_pdf, pL);
				}
				else if(last_in_medium || last_delta || i == 0 || !obj->isEmitter())
				{
					w /= e;
					w_emit = w;
				}
				else
				{
					const Vec4f to_last = hit.hitpos - last_scatter_pos;
					const float pS = (float)world.luminaireSurfacePDF(*obj, hit.hit_info, hit.hitpos, time) *
					                 to_last.length2() / std::fabs(dot(dir, hit.geometric_normal));
					w_emit = w * (e / (e * e + pS * pS));
					w /= e;
				}
			}
			else
				w_emit = w / e;

			if(obj->isEmitter())
			{
				const float pe = obj->sampleEmissionProb(context, hit);
				const float u = samples.nextSample();
				if(pe > u || pe >= 1.0f)
				{
					if((i > 1 && type == PathSampler::ILLUMINATION_DIRECT) ||
					   (i <= 1 && type == PathSampler::ILLUMINATION_INDIRECT))
						return;
					SpectralVector T;
					M->segmentTransmittance(context, ray.start_pos, dir, hd, wavelengths, T);
					w_emit *= T;
					w_emit /= pe;
					SpectralVector Le;
					unsigned int layer = 0;
					obj->getEmittedSpectralRadiance(context, hit, -dir, wavelengths, time, Le, layer);
					w_emit *= Le;
					if(layer < layer_acc.size())
						accumContributions(w_emit, dispersed, layer);
					ended = true;
					if(!scattered)
						scattered = !obj->isEnvSphereGeometry();
					last_path_dispersed = dispersed;
					return;
				}
				w /= (1.0f - pe);
			}
			// The last segment ends at the first surface it meets.
			if(last_segment)
				return;

			// The incoming segment's transmittance (1 in the void medium) applies to the light sample too.
			if(!M->isVoid)
			{
				SpectralVector T;
				M->transmittance(context, ray.start_pos, dir, hd, wavelengths, T);
				w *= T;
			}
			if(!process)
			{
				// Passed through.
				p = hit.hitpos;
				p_normal = hit.geometric_normal;
				p_offset = hit.spawn_offset;
				if(interior)
				{
					if(entering)
						media.addMaterial(interior);
					else
						media.removeMaterial(interior);
				}
			}
			else
			{
				hit.exterior_medium = PathTracingUtils::getExternalMedium(entering, media);
				if(interior && !hit.exterior_medium)
					return;

				const bool take_light_sample = type == PathSampler::ILLUMINATION_ALL ||
				                               (type == PathSampler::ILLUMINATION_DIRECT && i == 0) ||
				                               (type == PathSampler::ILLUMINATION_INDIRECT && i >= 1);
				if(!mat->onlyDeltaScattering() && take_light_sample)
				{
					directLightSample(hit, dir, w, wavelengths, time, M, interior, entering, samples, dispersed,
					                  i + 1 > settings.max_depth);
				}

				const unsigned int n = mat->getNumScatterSamples();
				if(n > scatter_samples.size())
					scatter_samples.resize(n, 0.0f);
				for(unsigned int s = 0; s < n; ++s)
					scatter_samples[s] = samples.nextSample();

				Vec4f new_dir;
				bool d_flag = false, delta = false;
				if(!sampleDirectionAtHit(scatter_samples.data(), n, context, dir, hit, wavelengths[7], *mat, new_dir,
				                         d_flag, delta))
					return;
				scattered = true;

				if(dot(-dir, hit.original_geometric_normal) * dot(new_dir, hit.original_geometric_normal) < 0)
					if(!PathTracingUtils::updateMediaList(entering, interior, media))
						return;

				dispersed = dispersed || d_flag;
				p = hit.hitpos;
				p_normal = hit.geometric_normal;
				p_offset = hit.spawn_offset;
				const float c = std::fabs(dot(new_dir, hit.geometric_normal));

				PolarisationVec f;
				obj->evaluateBSDF(context, hit, new_dir, -dir, wavelengths, delta, f);
				if(maxOf(f) < 1.00000004e-36f)
				{
					ended = true;
					last_path_dispersed = dispersed;
					return;
				}
				w *= f;
				w *= c;

				e = obj->scatterPDF(context, hit, new_dir, -dir, wavelengths[7], delta, false);
				if(!(e > 0))
					return;
				last_delta = delta;
				// A light sample (none where the material only scatters specularly) covers every direction but a
				// specular one.
				uncovered_dir = delta;

				if(i > 2)
				{
					const float m = dispersed ? f[7] : maxOf(f);
					const float q = clampContinuation(c * m / e);
					if(samples.nextSample() >= q)
						return;
					w /= q;
				}
				last_scatter_pos = hit.hitpos;
				last_in_medium = false;
				dir = new_dir;
			}
		}

		last_path_dispersed = dispersed;
		if(i + 1 > settings.max_depth)
		{
			if(last_segment || !uncovered_dir)
				return;
			last_segment = true;
		}
		if(stop_after_first_vertex)
		{
			ended = true;
			return;
		}
		if(type == PathSampler::ILLUMINATION_DIRECT && i >= 1)
			return;
		++i;
	}
}

void MLTPathTracer::getSpectralRadiance(const std::vector<const Medium*>& media_, const SpectralVector& wavelengths,
                                        const Ray& ray, double time, SampleServerWrapper& samples, SpectralVector& out)
{
	media.setFromVector(media_);
	PolarisationVec w = PolarisationVec::filled(1.0f);
	for(unsigned int l = 0; l < layer_acc.size(); ++l)
		layer_acc[l].set(0);
	bool scattered = false, ended = false;
	doTrace(ray, w, wavelengths, time, samples, PathSampler::ILLUMINATION_ALL, false, scattered, ended);

	// Undo the 1/7 weighting: the radiance at each of the path's wavelengths, summed over the layers.
	SpectralVector sum = SpectralVector::filled(0);
	for(unsigned int l = 0; l < layer_acc.size(); ++l)
		sum += layer_acc[l];
	if(last_path_dispersed)
		out.set(sum[7]);
	else
	{
		for(int k = 0; k < 7; ++k)
			out[k] = 7.0f * sum[k];
		out[7] = out[0];
	}
}

double MLTPathTracer::luminance(const std::vector<const Medium*>& media_, const Ray& ray, SampleServerWrapper& samples)
{
	const double time = samples.nextSamplePair().x;
	SpectralVector wavelengths;
	PathTracingUtils::sampleWavelengths(samples.nextSamplePair(), wavelengths);
	SpectralVector radiance;
	getSpectralRadiance(media_, wavelengths, ray, time, samples, radiance);
	double lum = 0;
	for(int k = 0; k < 8; ++k)
		lum += 683.002 * SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[k]).y * radiance[k] / 3333333.25;
	return lum;
}
