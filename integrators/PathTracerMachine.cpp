#include "integrators/PathTracerMachine.h"

#include "geometry/Camera.h"
#include "geometry/FullHitInfo.h"
#include "geometry/RendererSettings.h"
#include "graphics/SampleBuffer.h"
#include "graphics/Splatter.h"
#include "integrators/JoinRay.h"
#include "integrators/LaneOps.h"
#include "integrators/MLTPathTracer.h"
#include "materials/Material.h"
#include "materials/Medium.h"
#include "materials/PathTracingUtils.h"
#include "materials/PhaseFunction.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "spectral/SingleFreq.h"
#include "spectral/SobolSequence.h"
#include "utils/ConPrint.h"
#include "utils/MTwister.h"

#include <algorithm>
#include <cassert>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <limits>

using LaneOps::clampContinuation;
using LaneOps::maxOf;
using LaneOps::toWeight;
using LaneOps::updateLanes;

namespace
{
Vec4f pointAlong(const Vec4f& o, const Vec4f& d, double t)
{
	return Vec4f((float)((double)o.x + (double)d.x * t), (float)((double)o.y + (double)d.y * t),
	             (float)((double)o.z + (double)d.z * t), 1.0f);
}

// The hit record of h on ob at pos: geometric normal n_g, the surface's own n_o, shading normal n_s and its
// basis; no exterior medium yet.
FullHitInfo fullHit(const Object& ob, const HitInfo& h, const Vec4f& pos, const Vec4f& n_g, const Vec4f& n_o,
                    const Vec4f& n_s)
{
	FullHitInfo hit;
	hit.geometric_normal = n_g;
	hit.original_geometric_normal = n_o;
	hit.shading_normal = n_s;
	hit.setShadingBasisFromNormal();
	hit.hit_object = &ob;
	hit.exterior_medium = nullptr;
	hit.hitpos = pos;
	hit.hit_info = h;
	hit.tex_coords = &ob.getGeometry();
	return hit;
}

bool anyNonZero(const PolarisationVec& v)
{
	bool any = false;
	for(int k = 0; k < 8; ++k)
		any = any || v[k] != 0;
	return any;
}

// The object at a result's index, checked against the object's own index.
const Object& objectForResult(const World& world, int32_t index)
{
	if(index < 0 || (size_t)index >= world.objects.size() || world.objects[index]->getObjectIndex() != index)
	{
		std::cerr << "hitinfo.hitobject->getObjectIndex() != prev_results.object_index" << std::endl;
		exitProcessNow(1);
	}
	return *world.objects[index];
}
} // namespace

PathTracerMachine::PathTracerMachine()
    : sample_index(0)
    , time(0)
    , state(0)
    , last_hit_object(nullptr)
    , last_hit_sub_elem(0)
    , last_hit_u(0)
    , last_hit_v(0)
    , last_vertex_in_medium(false)
    , medium_light_sampled(false)
    , last_scatter_normal(0, 0, 1, 0)
    , depth(0)
    , dispersive(false)
    , image_x(0)
    , image_y(0)
    , shadow_pending(false)
    , continuation_pending(false)
    , last_segment(false)
    , radiance_pending(false)
    , shadow_limit(0)
    , light_pos(0, 0, 0, 1)
    , light_offset(0)
    , light_normal(0, 0, 1, 0)
    , scatter_length(0)
    , nee_layer(0)
    , nee_dispersive(false)
    , last_scatter_pdf(1.0f)
    , last_scatter_delta(false)
    , path_layer(0)
{
	wavelengths.set(0);
	throughput.set(0);
	path_radiance.set(0);
	nee_contribution.set(0);
	for(float& s : samples)
		s = 0;
}

PathTracerMachine::~PathTracerMachine() {}

float PathTracerMachine::draw(const Context& c)
{
	if(sample_index < 32)
		return samples[sample_index++];
	return c.rng.unitRandom();
}

void PathTracerMachine::emit(const Vec4f& origin, const Vec4f& dir, BatchedRayTracerRay* out, uint32_t& out_count)
{
	BatchedRayTracerRay& r = out[out_count++];
	r.origin[0] = origin.x;
	r.origin[1] = origin.y;
	r.origin[2] = origin.z;
	r.time = time;
	r.dir[0] = dir.x;
	r.dir[1] = dir.y;
	r.dir[2] = dir.z;
	r.dir[3] = 0.0f;
	state = 1;
}

void PathTracerMachine::emitShadow(const Context& c, const Vec4f& p, const Vec4f& n, float offset,
                                   BatchedRayTracerRay* out, uint32_t& out_count)
{
	Ray ray;
	makeJoinRay(p, n, offset, light_pos, light_normal, light_offset, ray, shadow_limit);
	emit(ray.start_pos, ray.unit_dir, out, out_count);
	// The tracer's bound: no hit can reach a limit at or below 0, and a NaN limit asks for the nearest hit.
	const float bound = shadow_limit > 0 ? shadow_limit : shadow_limit <= 0 ? std::numeric_limits<float>::min() : 0.0f;
	out[out_count - 1].dir[3] = c.occlusion_shadows ? -bound : bound;
	shadow_pending = true;
}

unsigned int PathTracerMachine::step(const Context& c, const BatchedRayTracerRay* rays,
                                     const BatchedRayTracerResult* results, unsigned int slot, BatchedRayTracerRay* out,
                                     uint32_t& out_count, double& time_a, double& time_b)
{
	time_a = 0;
	time_b = 0;
	// A sample counts once its path has ended.
	unsigned int finished = 0;
	if(state != 0)
	{
		if(!advance(c, rays, results, slot, out, out_count))
			return 0;
		finished = 1;
	}
	// Rejected lens points are finished samples; the path started by the last attempt counts when it ends.
	return finished + createCameraRay(c, out[out_count++]) - 1;
}

bool PathTracerMachine::advance(const Context& c, const BatchedRayTracerRay* rays,
                                const BatchedRayTracerResult* results, unsigned int slot, BatchedRayTracerRay* out,
                                uint32_t& out_count)
{
	const uint32_t before = out_count;
	scatterRay(c, rays, results, slot, out, out_count);
	if(out_count > before)
		return false;
	state = 0;
	splatPathRadiance(c);
	return true;
}

unsigned int PathTracerMachine::createCameraRay(const Context& c, BatchedRayTracerRay& out)
{
	assert(!radiance_pending);
	const Camera& camera = *c.world.camera_ptr;
	unsigned int attempts = 0;
	Vec4f sensor_cs, sensor_ws, lens_cs, lens_ws;
	double vis = 0;
	do
	{
		++attempts;
		c.sobol.evalPoints(samples);
		last_hit_object = nullptr;
		last_hit_sub_elem = 0;
		last_hit_u = last_hit_v = 0;
		last_vertex_in_medium = dispersive = shadow_pending = continuation_pending = last_scatter_delta = false;
		medium_light_sampled = last_segment = false;
		depth = 0;
		scatter_length = 0;
		last_scatter_pdf = 1.0f;

		time = samples[0];
		sample_index = 1;
		media.setFromVector(camera.containing_media);

		const float u0 = draw(c), u1 = draw(c);
		PathTracingUtils::sampleWavelengths(Vec2<float>(u0, u1), wavelengths);

		const float sx = draw(c), sy = draw(c);
		const double fx = c.region.min.x + (c.region.max.x - c.region.min.x) * sx;
		const double fy = c.region.min.y + (c.region.max.y - c.region.min.y) * sy;
		image_x = (float)fx;
		image_y = (float)fy;
		camera.sensorPosForImCoords(Vec2<double>(fx, fy), time, sensor_cs, sensor_ws);

		const float l0 = draw(c), l1 = draw(c);
		camera.sampleLensPos(Vec2<float>(l0, l1), time, lens_cs, lens_ws);
		vis = camera.lensPosVisibility(lens_cs, time);
	} while(vis == 0);

	const double p_s = (double)camera.sensorPDF() * c.area_factor;
	const double p_l = camera.lensPosPDF();
	const double d2 = camera.sensorToLensWS(sensor_cs, lens_cs, time).length2();
	const double dy = (double)lens_cs.y - (double)sensor_cs.y;
	const float E = (float)camera.getExposureDuration();
	throughput.set((float)((double)E * vis * dy * dy / (p_l * p_s * d2 * d2)));
	lanes.set(0.125f);

	const Vec4f dir = camera.lensExitDir(sensor_cs, lens_cs, time);
	last_scatter_normal = dir;
	uint32_t n = 0;
	emit(lens_ws, dir, &out, n);
	continuation_pending = true;
	return attempts;
}

void PathTracerMachine::splat(const Context& c, const SpectralVector& radiance, unsigned int layer) const
{
	float X = 0, Y = 0, Z = 0;
	for(int k = 0; k < 8; ++k)
	{
		const Vec3<float> xyz = SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[k]);
		X += radiance[k] * xyz.x;
		Y += radiance[k] * xyz.y;
		Z += radiance[k] * xyz.z;
	}
	if(X == 0 && Y == 0 && Z == 0)
		return;
	if(!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z))
		return;
	if(c.film.full())
		c.film.flushSamples(*c.settings.splat_filter);
	Sample& s = c.film.samples[c.film.num_samples++];
	s.X = X * c.splat_scale;
	s.Y = Y * c.splat_scale;
	s.Z = Z * c.splat_scale;
	s.x = image_x;
	s.y = image_y;
	s.layer = layer;
}

void PathTracerMachine::addContribution(const Context& c, const PolarisationVec& w, bool single, unsigned int layer)
{
	if(layer >= c.num_layers)
		return;
	if(radiance_pending && layer != path_layer)
		splatPathRadiance(c);
	if(!radiance_pending)
	{
		path_radiance.set(0);
		path_layer = layer;
		radiance_pending = true;
	}
	MLTPathTracer::accumContributions(w, single, path_radiance);
}

void PathTracerMachine::splatPathRadiance(const Context& c)
{
	if(!radiance_pending)
		return;
	radiance_pending = false;
	splat(c, path_radiance, path_layer);
}

void PathTracerMachine::setLightContribution(const Context& c, const Object& light, const HitInfo& light_hit,
                                             const Vec4f& N_l, const PolarisationVec& nee, const Vec4f& w_l, float dist,
                                             float bsdf_pdf)
{
	const FullHitInfo lh = fullHit(light, light_hit, light_pos, N_l, N_l, N_l);

	SpectralVector Le;
	unsigned int layer = 0;
	light.getEmittedSpectralRadiance(c.context, lh, -w_l, wavelengths, time, Le, layer);
	const float cos_l = std::fabs(dot(w_l, N_l));
	const float p_light = (float)c.world.luminaireSurfacePDF(light, light_hit, light_pos, time) * dist * dist / cos_l;
	nee_layer = std::numeric_limits<unsigned int>::max();
	if(p_light > 0 && std::isfinite(p_light))
	{
		const float w = std::fabs(dot(w_l, last_scatter_normal)) * p_light / (p_light * p_light + bsdf_pdf * bsdf_pdf);
		nee_contribution = nee * Le * w;
		nee_layer = layer;
	}
}

void PathTracerMachine::scatterRay(const Context& c, const BatchedRayTracerRay* rays,
                                   const BatchedRayTracerResult* results, unsigned int slot, BatchedRayTracerRay* out,
                                   uint32_t& out_count)
{
	ThreadContext& ctx = c.context;
	const World& world = c.world;
	unsigned int i = slot;

	// A: the shadow ray.
	if(shadow_pending)
	{
		shadow_pending = false;
		const BatchedRayTracerResult& r = results[i];
		const BatchedRayTracerRay& ray = rays[i];
		const Vec4f w_dir(ray.dir[0], ray.dir[1], ray.dir[2], 0);
		const Vec4f origin(ray.origin[0], ray.origin[1], ray.origin[2], 1.0f);
		if(r.distance < 0 || r.distance >= shadow_limit)
			addContribution(c, nee_contribution, nee_dispersive, nee_layer);
		else if(!c.occlusion_shadows)
		{
			const Object& o = objectForResult(world, r.object_index);
			const HitInfo h(r.sub_elem_index, Vec2<float>(r.u, r.v));
			if(o.isNullAtHit(ctx, h, time))
			{
				// Passes through: go on from the hit, and keep the continuation ray in flight unchanged.
				const Vec4f P = pointAlong(origin, w_dir, r.distance);
				const Vec4f N = o.getGeometricNormal(h, time);
				emitShadow(c, P, N, World::surfaceOffset(P, N, r.distance, !o.isIdentity()), out, out_count);
				if(continuation_pending)
					out[out_count++] = rays[i + 1];
				return;
			}
		}
		++i;
	}

	// B: the continuation ray.
	if(!continuation_pending)
		return;
	continuation_pending = false;
	const BatchedRayTracerRay& ray = rays[i];
	const BatchedRayTracerResult& r = results[i];
	const Vec4f o(ray.origin[0], ray.origin[1], ray.origin[2], 1.0f);
	const Vec4f d(ray.dir[0], ray.dir[1], ray.dir[2], 0.0f);
	const float t = r.distance;
	// A hit at no finite distance (coordinates beyond float range) is a miss.
	if(!(t >= 0 && std::isfinite(t)))
		return;
	scatter_length = (float)((double)scatter_length + (double)t);

	const Object& obj = objectForResult(world, r.object_index);
	const HitInfo hi(r.sub_elem_index, Vec2<float>(r.u, r.v));
	Vec4f N_o, N_g, N_s;
	obj.getNormals(ctx, hi, time, d, N_o, N_g, N_s);
	const Vec4f P = pointAlong(o, d, t);
	FullHitInfo hit = fullHit(obj, hi, P, N_g, N_o, N_s);
	hit.spawn_offset = World::surfaceOffset(P, N_g, t, !obj.isIdentity());

	if(&obj == last_hit_object && hi.sub_elem_index == last_hit_sub_elem)
	{
		const float du = r.u - last_hit_u, dv = r.v - last_hit_v;
		const bool counts =
		    (obj.getGeometry().areSubElementsCurved() && du * du + dv * dv >= 9.99999975e-05f) || last_vertex_in_medium;
		if(!counts)
			return;
	}
	last_hit_object = &obj;
	last_hit_sub_elem = hi.sub_elem_index;
	last_hit_u = r.u;
	last_hit_v = r.v;

	const Medium& m = *media.back();
	const PhaseFunction* phase = m.getPhaseFunction();
	double t_s = DBL_MAX;
	if(phase)
		t_s = m.sampleDistanceByLanes(ctx, o, d, wavelengths, draw(c), t, lanes);

	Vec4f next_origin, next_dir;
	// The vertex sampled a direction that no light sample of it covers.
	bool uncovered_dir = false;
	// Only a medium with a phase function scatters.
	if(phase && t > t_s)
	{
		// M: scattering in the medium (beyond the last segment's end). The previous surface vertex's deferred
		// cosine and 1/pdf apply here.
		if(last_segment)
			return;
		const float fs = (float)t_s;
		if(!last_vertex_in_medium)
			throughput *= std::fabs(dot(last_scatter_normal, d)) / last_scatter_pdf;
		SpectralVector lane_pdf, lane_pass;
		m.laneDistancePDFs(ctx, o, d, wavelengths, fs, lane_pdf, lane_pass);
		const float pdf_d = updateLanes(lanes, lane_pdf);
		const Vec4f P_s = pointAlong(o, d, fs);
		SpectralVector sigma_s;
		m.sigmaScatter(ctx, P_s, wavelengths, sigma_s);
		PolarisationVec factor = toWeight(sigma_s) / pdf_d;
		SpectralVector T;
		m.transmittance(ctx, o, d, fs, wavelengths, T);
		factor *= T;

		// The unidirectional builder's light sample at a medium scatter; the phase function alone continues, from the
		// last vertex too.
		medium_light_sampled = MLTPathTracer::mediumSamplesLights(m, world);
		if(medium_light_sampled)
		{
			const float u0 = draw(c), u1 = draw(c);
			MLTPathTracer::MediumLightSample ls;
			if(MLTPathTracer::sampleMediumLight(ctx, world, *phase, P_s, d, throughput * factor, wavelengths, time,
			                                    Vec2<float>(u0, u1), ls) &&
			   ls.layer < c.num_layers)
			{
				SpectralVector T_l;
				m.transmittance(ctx, P_s, ls.dir, ls.dist, wavelengths, T_l);
				nee_contribution = ls.contribution * T_l;
				if(anyNonZero(nee_contribution))
				{
					nee_layer = ls.layer;
					nee_dispersive = dispersive;
					light_pos = ls.light_pos;
					light_offset = ls.light_offset;
					light_normal = ls.light_normal;
					// Off any surface: no offset.
					emitShadow(c, P_s, d, 0.0f, out, out_count);
				}
			}
		}

		const float u0 = draw(c), u1 = draw(c);
		const Vec4f w = phase->sampleDir(Vec2<float>(u0, u1), P_s, d, wavelengths[7]);
		const float p_w = phase->scatterPDF(P_s, d, w, wavelengths[7]);
		if(!(p_w > 0))
			return;
		SpectralVector ph;
		phase->evaluate(P_s, d, w, wavelengths, ph);
		factor *= ph;
		factor /= p_w;
		if(depth >= 3)
		{
			const float p = clampContinuation(dispersive ? factor[7] : maxOf(factor));
			if(draw(c) >= p)
				return;
			throughput /= p;
		}
		throughput *= factor;
		last_vertex_in_medium = true;
		uncovered_dir = true;
		last_scatter_pdf = p_w;
		scatter_length = 0;
		next_origin = P_s;
		next_dir = w;
	}
	else
	{
		// S: a surface hit at P.
		if(phase)
		{
			SpectralVector lane_pdf, lane_pass;
			m.laneDistancePDFs(ctx, o, d, wavelengths, t, lane_pdf, lane_pass);
			throughput /= updateLanes(lanes, lane_pass);
		}
		else
			throughput /= m.probabilityNotScattered(ctx, o, d, wavelengths, t);
		const Material* mat = obj.getMaterialForHit(hi);
		const bool is_null = obj.isNullAtHit(ctx, hi, time);
		const Vec4f w_o = -d;
		const Medium* interior = mat->getInteriorMedium();
		const bool front = dot(w_o, N_o) > 0;
		const bool scatter = !is_null && PathTracingUtils::shouldProcessScatter(interior, front, media);

		// The deferred cosine and 1/pdf of the previous surface vertex (a medium vertex applied its own). Only
		// the emitted term takes the MIS weight against light sampling; a continuing path keeps the plain factor.
		const float factor = last_vertex_in_medium ? 1.0f : std::fabs(dot(last_scatter_normal, d)) / last_scatter_pdf;
		PolarisationVec w_emit = throughput * factor;
		if(scatter)
		{
			if(last_vertex_in_medium && medium_light_sampled && obj.isEmitter())
			{
				// Found by the phase sample of a medium scatter that also sampled a light.
				const float p_light = (float)world.luminaireSurfacePDF(obj, hi, P, time) * scatter_length *
				                      scatter_length / std::fabs(dot(d, N_g));
				w_emit = throughput * MLTPathTracer::phaseSampleWeight(last_scatter_pdf, p_light);
			}
			else if(!last_vertex_in_medium && !last_scatter_delta && depth > 0 && obj.isEmitter())
			{
				const float p_light = (float)world.luminaireSurfacePDF(obj, hi, P, time) * scatter_length *
				                      scatter_length / std::fabs(dot(d, N_g));
				w_emit = throughput * (std::fabs(dot(last_scatter_normal, d)) * last_scatter_pdf /
				                       (last_scatter_pdf * last_scatter_pdf + p_light * p_light));
			}
			throughput *= factor;
		}

		SpectralVector T;
		m.transmittance(ctx, o, d, t, wavelengths, T);
		if(obj.isEmitter())
		{
			const float p_e = obj.sampleEmissionProb(ctx, hit);
			const float u = draw(c);
			if(p_e > u || p_e >= 1.0f)
			{
				w_emit *= T;
				w_emit /= p_e;
				SpectralVector Le;
				unsigned int layer = 0;
				obj.getEmittedSpectralRadiance(ctx, hit, w_o, wavelengths, time, Le, layer);
				w_emit *= Le;
				addContribution(c, w_emit, dispersive, layer);
				return;
			}
			throughput /= (1.0f - p_e);
		}
		// The last segment ends at the first surface it meets.
		if(last_segment)
			return;

		// The incoming segment's transmittance, before the light sample.
		throughput *= T;
		if(!scatter)
		{
			// Passed through; a medium vertex before it stays the last scattering vertex.
			next_origin = World::spawnPoint(P, N_g, hit.spawn_offset, d);
			next_dir = d;
			if(interior)
			{
				if(front)
					media.addMaterial(interior);
				else
					media.removeMaterial(interior);
			}
		}
		else
		{
			hit.exterior_medium = PathTracingUtils::getExternalMedium(front, media);
			if(interior && !hit.exterior_medium)
				return;
			last_scatter_normal = N_o;

			if(!mat->onlyDeltaScattering())
			{
				const float u0 = draw(c), u1 = draw(c);
				if(world.lightSourceInserted())
				{
					Vec4f P_l, N_l;
					const Object* lo = nullptr;
					HitInfo lhit;
					world.sampleLuminaireSurfaces(ctx, Vec2<float>(u0, u1), time, P_l, N_l, lo, lhit);
					const Vec4f diff(P_l.x - P.x, P_l.y - P.y, P_l.z - P.z, 0);
					const float dist = diff.length();
					if(lo && dist > 0)
					{
						const Vec4f w_l = diff / dist;
						light_pos = P_l;
						light_offset = World::sampledPointOffset(P_l, N_l);
						light_normal = N_l;
						PolarisationVec f;
						obj.evaluateBSDF(ctx, hit, w_l, w_o, wavelengths, false, f);
						PolarisationVec nee = throughput * f;
						// At the last vertex the sampled direction is not traced: the light sample alone.
						const float bsdf_pdf = (int64_t)depth + 1 > (int64_t)c.settings.max_depth
						                           ? 0.0f
						                           : obj.scatterPDF(ctx, hit, w_l, w_o, wavelengths[7], false, false);
						// The shadow ray travels in the current medium on the arrival side, else in the
						// medium across the surface.
						const Medium* shadow_medium = &m;
						if(dot(w_o, N_o) * dot(w_l, N_o) < 0 && interior)
						{
							const Medium* across = front ? interior : hit.exterior_medium;
							if(across)
								shadow_medium = across;
						}
						SpectralVector T_l;
						shadow_medium->transmittance(ctx, P, w_l, dist, wavelengths, T_l);
						nee *= T_l;
						// A light sample that can add nothing needs no shadow ray: a BSDF or transmittance of 0
						// in every lane (a light below the surface), or no light from the light point (its back
						// seen) or no usable density.
						if(anyNonZero(nee))
						{
							setLightContribution(c, *lo, lhit, N_l, nee, w_l, dist, bsdf_pdf);
							if(nee_layer < c.num_layers && anyNonZero(nee_contribution))
							{
								nee_dispersive = dispersive;
								emitShadow(c, P, N_g, hit.spawn_offset, out, out_count);
							}
						}
					}
				}
			}

			const unsigned int n =
			    std::min<unsigned int>(mat->getNumScatterSamples(), (unsigned int)c.scatter_samples.size());
			for(unsigned int s = 0; s < n; ++s)
				c.scatter_samples[s] = draw(c);

			Vec4f w;
			bool d_flag = false, delta = false;
			if(!MLTPathTracer::sampleDirection(c.scatter_samples.data(), n, ctx, d, hit, wavelengths[7], *mat, w,
			                                   d_flag, delta))
				return;
			if(dot(w_o, N_o) * dot(N_o, w) < 0 && !PathTracingUtils::updateMediaList(front, interior, media))
				return;
			dispersive = dispersive || d_flag;

			PolarisationVec f;
			obj.evaluateBSDF(ctx, hit, w, w_o, wavelengths, delta, f);
			if(maxOf(f) < 1.00000004e-36f)
				return;
			throughput *= f;
			const float p = obj.scatterPDF(ctx, hit, w, w_o, wavelengths[7], delta, false);
			if(!(p > 0))
				return;
			last_scatter_pdf = p;
			last_scatter_delta = delta;
			// The light sample covers every direction but a specular one.
			uncovered_dir = delta;

			if(depth >= 3)
			{
				const float q = std::fabs(dot(w, N_g)) * (dispersive ? f[7] : maxOf(f)) / p;
				const float p_rr = clampContinuation(q);
				if(draw(c) >= p_rr)
					return;
				throughput /= p_rr;
			}
			scatter_length = 0;
			last_vertex_in_medium = false;
			next_origin = World::spawnPoint(P, N_g, hit.spawn_offset, w);
			next_dir = w;
		}
	}

	// T: the next segment. Beyond max_depth only the last vertex's uncovered direction is followed, for one
	// segment.
	++depth;
	if((int64_t)depth > (int64_t)c.settings.max_depth)
	{
		if(last_segment || !uncovered_dir)
			return;
		last_segment = true;
	}
	emit(next_origin, next_dir, out, out_count);
	continuation_pending = true;
}
