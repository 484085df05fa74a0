/*
 * Grows one walk from the camera and one from a light side by side, one ray each at a time, and
 * turns the finished pair into film samples. Control goes round three states: state 1 extends the
 * walks from traced results, state 2 writes the connection rays and emits the accumulated light,
 * and state 0 starts a new path. The light reaching the film comes from camera walks that end on
 * an emitter; the light walk supplies the path's film layer and the far ends of the connection
 * rays. Eight wavelengths share each scatter direction, which is sampled for wavelengths[7].
 */
#include "integrators/BidirPathTracerMachine.h"

#include "geometry/Camera.h"
#include "geometry/RendererSettings.h"
#include "graphics/SampleBuffer.h"
#include "integrators/HitInfoUtils.h"
#include "integrators/LaneOps.h"
#include "integrators/MultiBidirectionalPathTracer.h"
#include "integrators/SingleBatch.h"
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
#include "utils/StringUtils.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iostream>

using HitInfoUtils::blankHit;
using HitInfoUtils::setFrame;
using LaneOps::maxOf;
using LaneOps::toWeight;
using LaneOps::updateLanes;

namespace
{
// An ordinary path averages lanes 0 to 6, each weighted by a seventh. Lane 7, for which directions
// are sampled, is used alone when a path is down to a single wavelength.
const float one_seventh = 0.14285715f;
const unsigned int max_camera_attempts = 100000;

// Zeroing leaves medium and hit null, and a null medium marks a vertex as not lying inside a
// medium. Weights and cosines start at 1 so that factors never filled in have no effect on
// products.
RayPathVertex blankVertex()
{
	RayPathVertex v;
	std::memset(static_cast<void*>(&v), 0, sizeof(v));
	v.subpath_C.set(1);
	v.bsdfs.set(1);
	v.cosines[0] = v.cosines[1] = 1;
	return v;
}

BatchedRayTracerRay makeRay(const Vec4f& o, const Vec4f& d, double time)
{
	return BatchedRayTracerRay{{o.x, o.y, o.z}, (float)time, {d.x, d.y, d.z, 0.0f}};
}

Vec4f originOf(const BatchedRayTracerRay& r)
{
	return Vec4f(r.origin[0], r.origin[1], r.origin[2], 1);
}

Vec4f dirOf(const BatchedRayTracerRay& r)
{
	return Vec4f(r.dir[0], r.dir[1], r.dir[2], 0);
}

// Scatter density of vertex v from direction `from` to direction `to` (both pointing away from it).
double vertexDirPDF(ThreadContext& ctx, const RayPathVertex& v, const Vec4f& to, const Vec4f& from, float wavelength,
                    bool adjoint)
{
	// The phase function takes the direction of travel, hence -from; the surface query takes both
	// directions pointing away from the vertex.
	if(v.medium)
		return v.medium->getPhaseFunction()->scatterPDF(v.hit->hitpos, -from, to, wavelength);
	return v.hit->hit_object->scatterPDF(ctx, *v.hit, to, from, wavelength, v.sampled_delta, adjoint);
}
} // namespace

void getBSFDOrPhaseFunc(ThreadContext& context, const RayPathVertex& vertex, const Vec4f& a, const Vec4f& b,
                        const SpectralVector& wavelengths, bool delta, bool adjoint, PolarisationVec& weight_out)
{
	// In a medium the phase function times the scattering coefficient takes the place of the BSDF,
	// and the delta and adjoint flags play no part.
	if(vertex.medium)
	{
		SpectralVector v;
		vertex.medium->phaseFunctionTimesScatteringCoeff(context, vertex.hit->hitpos, a, b, wavelengths, v);
		weight_out = toWeight(v);
		return;
	}
	vertex.hit->hit_object->evaluateBSDFOrAdjoint(context, *vertex.hit, a, b, wavelengths, delta, adjoint, weight_out);
}

BidirPathTracerMachine::BidirPathTracerMachine()
    : time(0)
    , sample_index(0)
    , film_pos(0, 0)
    , layer(-1)
    , state(0)
    , eye_active(false)
    , light_active(false)
    , eye_deferred(false)
    , light_deferred(false)
    , eye_ray(BatchedRayTracerRay::dummy())
    , light_ray(BatchedRayTracerRay::dummy())
    , eye_slot(0)
    , light_slot(0)
    , conn_first_slot(0)
    , conn_next_slot(0)
    , conn_s(2)
    , conn_t(0)
    , trim_count(0)
    , num_evaluated(0)
    , num_evaluated_with_light(0)
    , last_eye_verts(0)
    , last_light_verts(0)
    , pending_samples(0)
{
	// The same numbers as in trimCapacities: a path that stays within them causes no reallocation,
	// and a longer one has its storage cut back before the next path.
	eye_verts.reserve(5);
	light_verts.reserve(5);
	eye_hits.reserve(5);
	light_hits.reserve(5);
	full_path.reserve(10);
	spare[0] = std::make_unique<RayPathVertex>(blankVertex());
	spare[1] = std::make_unique<RayPathVertex>(blankVertex());
	std::fill(std::begin(samples), std::end(samples), 0.0f);
	std::fill(std::begin(accum), std::end(accum), 0.0f);
	wavelengths.set(500);
}

BidirPathTracerMachine::~BidirPathTracerMachine() {}
BidirPathTracerMachine::BidirPathTracerMachine(BidirPathTracerMachine&&) noexcept = default;
BidirPathTracerMachine& BidirPathTracerMachine::operator=(BidirPathTracerMachine&&) noexcept = default;

float BidirPathTracerMachine::nextSample(Env& env)
{
	// The camera uses samples 0 to 6 and the start on the light 7 to 10, which leaves 11 to 31 for
	// both walks together. Later draws come from the random generator.
	if(sample_index < 32)
		return samples[sample_index++];
	return env.rng.unitRandom();
}

void BidirPathTracerMachine::trimCapacities()
{
	// The replacement vector is empty, so trimming discards the contents. It may run only between
	// paths, which is why step calls it once the previous path has been emitted.
	auto trim = [this](auto& v, unsigned int cap)
	{
		if(v.capacity() > cap)
		{
			std::remove_reference_t<decltype(v)> fresh;
			fresh.reserve(cap);
			v = std::move(fresh);
			++trim_count;
		}
	};
	trim(eye_verts, 5);
	trim(light_verts, 5);
	trim(eye_hits, 5);
	trim(light_hits, 5);
	trim(full_path, 10);
}

// One call can pass through several states: it may end both walks, write the connection rays, emit
// the path and start the next. The return value is the number of camera attempts completed,
// rejected ones included, and 0 while a path is still under way. When the output list runs out of
// room, the machine keeps its position and carries on in a later call.
unsigned int BidirPathTracerMachine::step(unsigned int, SampleBuffer& sample_buffer,
                                          std::vector<float>& scatter_samples, float scale, SobolSequence& sobol,
                                          MTwister& rng, const World& world, const Rect2<double>& render_rect,
                                          ThreadContext& context, const RendererSettings& settings, SingleBatch& batch,
                                          unsigned int first_slot, qz::Vector<BatchedRayTracerRay, 16>& out,
                                          unsigned int slot_count)
{
	Env env{sample_buffer, scatter_samples, scale, sobol, rng, world, render_rect, context, settings};

	if(state == 1)
	{
		// Room for two rays is required even if only one walk is active, so both are either
		// written or held back together. With 6 slots and 5 taken, 5 + 2 > 6 and the rays wait.
		const bool full = out.size() + 2 > slot_count;
		if(eye_deferred || light_deferred)
		{
			if(!full)
			{
				if(eye_deferred)
				{
					eye_slot = first_slot + out.size();
					out.push_back(eye_ray);
				}
				if(light_deferred)
				{
					light_slot = first_slot + out.size();
					out.push_back(light_ray);
				}
				eye_deferred = light_deferred = false;
			}
			// Rays written just now have no results yet, so the walks cannot advance in this call.
			return 0;
		}
		for(int which = 0; which < 2; ++which)
		{
			const bool light = which == 1;
			bool& active = light ? light_active : eye_active;
			if(!active)
				continue;
			// The result is read from the slot noted when the ray was written. Advancing also
			// replaces eye_ray or light_ray with the walk's next ray.
			if(!advanceSubPath(env, light, batch.results[light ? light_slot : eye_slot]))
				continue;
			const BatchedRayTracerRay& ray = light ? light_ray : eye_ray;
			if(full)
				(light ? light_deferred : eye_deferred) = true;
			else
			{
				(light ? light_slot : eye_slot) = first_slot + out.size();
				out.push_back(ray);
			}
		}
		if(eye_active || light_active)
			return 0;
		conn_s = 2;
		conn_t = 0;
		doConnectingEdgesSetup(env);
		state = 2;
	}

	unsigned int finished = 0;

	if(state == 2)
	{
		conn_first_slot = first_slot + out.size();
		// conn_s and conn_t are members so that a full list can interrupt the loops and a later
		// call resume at the same pair. With 4 eye and 2 light vertices, s runs over 2 to 4 and t
		// over 1 to 2, up to 6 rays; t = 0 yields none.
		for(; conn_s <= eye_verts.size(); ++conn_s, conn_t = 0)
			for(; conn_t <= light_verts.size(); ++conn_t)
			{
				BatchedRayTracerRay ray;
				if(!getElementaryConnectingEdgeRay(conn_s, conn_t, ray))
					continue;
				if(out.size() + 1 > slot_count)
					return 0;
				conn_next_slot = first_slot + out.size();
				out.push_back(ray);
			}
		doConnectingEdgesFinish(env);
		state = 0;
		finished = pending_samples;
		pending_samples = 0;
	}

	// State 0: a new path, when both of its rays fit.
	trimCapacities();
	if(out.size() + 2 > slot_count)
		return finished;
	const unsigned int attempts = traceEyeSubPath(env, eye_ray);
	if(!eye_active)
		return finished + attempts;
	// Counted only when the path is emitted: two rejected attempts and one accepted give 3 samples
	// then. If no attempt succeeded, the line above has already returned them all.
	pending_samples = attempts;
	eye_slot = first_slot + out.size();
	out.push_back(eye_ray);
	light_active = traceLightSubPath(env, light_ray);
	light_slot = first_slot + out.size();
	out.push_back(light_active ? light_ray : BatchedRayTracerRay::dummy());
	eye_deferred = light_deferred = false;
	state = 1;
	return finished;
}

// Completes the path without the batch by tracing each walk's ray on the spot until both have
// ended. In state 2 the setup has already run, so only the emission is left. Returns the attempts
// behind the path, or 0 for an idle machine.
unsigned int BidirPathTracerMachine::finishPath(
    Env& env, const std::function<void(const BatchedRayTracerRay&, BatchedRayTracerResult&)>& trace)
{
	if(state == 0)
		return 0;
	if(state == 1)
	{
		// eye_ray and light_ray are the last rays each subpath wrote, in the batch or held back.
		while(eye_active || light_active)
			for(const bool light : {false, true})
				if(light ? light_active : eye_active)
				{
					BatchedRayTracerResult result;
					trace(light ? light_ray : eye_ray, result);
					advanceSubPath(env, light, result);
				}
		eye_deferred = light_deferred = false;
		doConnectingEdgesSetup(env);
	}
	// The connection rays' results are not read: the path's light is all in the accumulators.
	doConnectingEdgesFinish(env);
	state = 0;
	const unsigned int finished = pending_samples;
	pending_samples = 0;
	return finished;
}

bool BidirPathTracerMachine::advanceSubPath(Env& env, bool light, const BatchedRayTracerResult& result)
{
	// The vertex is added first and the limit checked afterwards, so the last permitted vertex is
	// kept. With a longest path of 10, the eye walk stops at 10 vertices and the light walk at 8.
	// Surfaces that are merely passed through add no vertex and do not count.
	const size_t max_verts = (size_t)MultiBidirectionalPathTracer::longestPath(env.settings) - (light ? 2 : 0);
	const bool going = buildSubPath(env, light, result, light ? light_ray : eye_ray) &&
	                   (light ? light_verts : eye_verts).size() < max_verts;
	(light ? light_active : eye_active) = going;
	return going;
}

// Draws time, film position, wavelengths and lens point again until the aperture lets light
// through, then sets up the sensor and lens vertices and the first ray. The return value is the
// number of tries; if all of them are blocked, eye_active stays false.
unsigned int BidirPathTracerMachine::traceEyeSubPath(Env& env, BatchedRayTracerRay& ray_out)
{
	const Camera& camera = *env.world.camera_ptr;
	const Rect2<double>& r = env.render_rect;
	unsigned int attempts = 0;
	Vec4f sensor_cs, sensor_ws, lens_cs, lens_ws;
	float vis = 0;
	eye_active = false;
	while(vis == 0)
	{
		if(attempts == max_camera_attempts)
			return attempts; // an aperture that lets nothing through
		++attempts;
		env.sobol.evalPoints(samples);
		// Sample 0 is used directly here, so sample_index has to start at 1 or the film position
		// would repeat the value used for time.
		time = samples[0];
		sample_index = 1;
		eye_verts.resize(2);
		eye_hits.resize(2);
		eye_walk = Walk();
		eye_walk.media.setFromVector(camera.containing_media);
		// The film position is spread evenly over the render rectangle: from 100 to 300, a sample
		// of 0.25 gives 150.
		const double fx = r.min.x + (r.max.x - r.min.x) * nextSample(env);
		const double fy = r.min.y + (r.max.y - r.min.y) * nextSample(env);
		film_pos = Vec2<float>((float)fx, (float)fy);
		const float w0 = nextSample(env);
		const float w1 = nextSample(env);
		PathTracingUtils::sampleWavelengths(Vec2<float>(w0, w1), wavelengths);
		camera.sensorPosForImCoords(Vec2<double>(fx, fy), time, sensor_cs, sensor_ws);
		const float l0 = nextSample(env);
		const float l1 = nextSample(env);
		camera.sampleLensPos(Vec2<float>(l0, l1), time, lens_cs, lens_ws);
		vis = (float)camera.lensPosVisibility(lens_cs, time);
	}
	light_verts.clear();
	light_hits.clear();
	// A negative layer means not yet chosen. The light sampled next sets it, or else the first
	// emitter evaluated.
	layer = -1;
	for(int k = 0; k < 8; ++k)
		cie[k] = SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[k]);

	const Vec4f f = camera.getForwardsDirF(time);
	const Vec4f to_lens = camera.sensorToLensWS(sensor_cs, lens_cs, time);
	const float d = to_lens.length();
	const Vec4f u = to_lens / d;
	const Vec4f exit = camera.lensExitDir(sensor_cs, lens_cs, time);
	const double D = (double)d * d;
	const double dy = lens_cs.y - sensor_cs.y;
	const double area = (r.max.x - r.min.x) * (r.max.y - r.min.y);
	// dy * dy / (D * D) is the squared cosine over the squared distance. For d = 2 and dy = 1.6 it
	// is 2.56 / 16 = 0.16, the same as 0.64 / 4. The rest divides by the densities of the lens and
	// sensor points.
	const float C = (float)((double)(float)camera.getExposureDuration() * vis * dy * dy /
	                        (D * D * camera.lensPosPDF() * (camera.sensorPDF() / area)));

	FullHitInfo& h0 = eye_hits[0];
	h0 = blankHit();
	h0.hitpos = sensor_ws;
	setFrame(h0, f);
	RayPathVertex& v0 = eye_verts[0];
	v0 = blankVertex();
	v0.dirs[1] = u;
	v0.edge_length[1] = d;
	v0.cosines[1] = std::fabs(dot(u, f));
	v0.edge_medium[1] = eye_walk.media.back();
	v0.inv_generation_pdf = (float)(area / camera.sensorPDF());

	FullHitInfo& h1 = eye_hits[1];
	h1 = blankHit();
	h1.hit_object = env.world.getCameraObject();
	h1.tex_coords = h1.hit_object ? &h1.hit_object->getGeometry() : nullptr;
	h1.exterior_medium = eye_walk.media.back();
	h1.hitpos = lens_ws;
	setFrame(h1, f);
	RayPathVertex& v1 = eye_verts[1];
	v1 = blankVertex();
	v1.sampled_delta = true;
	v1.subpath_C.set(C);
	v1.dirs[0] = -u;
	v1.edge_length[0] = d;
	v1.cosines[0] = v0.cosines[1];
	v1.dirs[1] = exit;
	v1.cosines[1] = std::fabs(dot(f, exit));
	v1.edge_medium[0] = v1.edge_medium[1] = eye_walk.media.back();
	v1.inv_generation_pdf = 1.0f / camera.lensPosPDF();

	eye_walk.C.set(C);
	eye_walk.last_pdf = 1.0f; // the lens direction is fixed by the sensor point
	// buildSubPath turns away an immediate re-hit of the last element, so this keeps the first ray
	// from ending on element 0 of the camera's own object.
	eye_walk.last_object = env.world.getCameraObject();
	eye_walk.last_sub_elem = 0;
	ray_out = makeRay(lens_ws, exit, time);
	eye_active = true;
	return attempts;
}

// Starts the light walk at a sampled surface point and direction. Without a light the vertex list
// stays empty; if only a density turns out to be zero, the light's own vertex remains although no
// ray leaves it. The eye walk goes ahead either way.
bool BidirPathTracerMachine::traceLightSubPath(Env& env, BatchedRayTracerRay& ray_out)
{
	light_walk = Walk();
	light_verts.clear();
	light_hits.clear();
	// Drawn before checking for a light, so the walks begin at the same sample index whether or
	// not there is one.
	const Vec2<float> lu(nextSample(env), nextSample(env));
	const Vec2<float> du(nextSample(env), nextSample(env));
	if(!env.world.lightSourceInserted())
		return false;
	Vec4f pos, normal;
	const Object* light = nullptr;
	HitInfo light_info;
	env.world.sampleLuminaireSurfaces(env.context, lu, time, pos, normal, light, light_info);
	if(!light)
		return false;
	light_walk.media.setFromVector(light->getContainingMedia());
	Vec4f omega;
	light->sampleExitDirection(pos, light_info, du, normal, true, time, omega);
	const double pA = env.world.luminaireSurfacePDF(*light, light_info, pos, time);
	const double pW = light->exitDirectionPDF(pos, light_info, normal, omega, true, time);

	light_hits.resize(1);
	light_verts.resize(1);
	FullHitInfo& lh = light_hits[0];
	lh = blankHit();
	lh.hit_object = light;
	lh.tex_coords = &light->getGeometry();
	lh.exterior_medium = light_walk.media.back();
	lh.hitpos = pos;
	setFrame(lh, normal);
	lh.hit_info = light_info;
	lh.spawn_offset = World::sampledPointOffset(pos, normal);
	SpectralVector Le;
	unsigned int light_layer = 0;
	light->getEmittedSpectralRadiance(env.context, lh, omega, wavelengths, time, Le, light_layer);
	// This becomes the layer of the whole path. Light found by the eye walk in another layer is
	// written as a separate sample.
	layer = (int32_t)light_layer;
	RayPathVertex& lv = light_verts[0];
	lv = blankVertex();
	lv.subpath_C.set(pA > 0 ? (float)(1.0 / pA) : 0.0f);
	lv.bsdfs = toWeight(Le);
	lv.dirs[0] = omega;
	lv.cosines[0] = std::fabs(dot(omega, normal));
	lv.edge_medium[0] = lv.edge_medium[1] = light_walk.media.back();
	lv.inv_generation_pdf = pA > 0 ? (float)(1.0 / pA) : 0.0f;

	if(!(pA > 0) || !(pW > 0))
		return false;
	// Emitted radiance times cosine over both densities: with pA = 0.5, pW = 0.25 and a cosine of
	// 0.5, the weight is 2 * 0.5 / 0.25 = 4 times Le.
	light_walk.C = lv.subpath_C * lv.bsdfs * (float)(lv.cosines[0] / pW);
	light_walk.last_pdf = (float)pW;
	light_walk.last_object = light;
	light_walk.last_sub_elem = light_info.sub_elem_index;
	light_walk.last_coords = light_info.sub_elem_coords;
	ray_out = makeRay(World::spawnPoint(pos, normal, lh.spawn_offset, omega), omega, time);
	return true;
}

// Takes one traced result and extends the walk by a medium vertex, a surface vertex or a pass
// through a surface. True means that ray now holds the next ray to trace; false ends the walk,
// though a last vertex may have been added. The walk's weight is carried in walk.C, which includes
// the scattering at the last vertex but not the stretch now being crossed.
bool BidirPathTracerMachine::buildSubPath(Env& env, bool light, const BatchedRayTracerResult& r,
                                          BatchedRayTracerRay& ray)
{
	Walk& walk = light ? light_walk : eye_walk;
	qz::Vector<RayPathVertex, 16>& verts = light ? light_verts : eye_verts;
	qz::Vector<FullHitInfo, 16>& hits = light ? light_hits : eye_hits;
	ThreadContext& ctx = env.context;
	const World& world = env.world;
	const Vec4f o = originOf(ray);
	const Vec4f d = dirOf(ray);

	// A hit at no finite distance (coordinates beyond float range) is a miss.
	if(!(r.distance >= 0 && std::isfinite(r.distance)))
		return false;
	const Object* obj = (r.object_index >= 0 && (size_t)r.object_index < world.objects.size())
	                        ? world.objects[r.object_index]
	                        : nullptr;
	// A result that does not fit the world's object list ends the process, because no later vertex
	// could be trusted to refer to the right object.
	if(!obj || obj->getObjectIndex() != r.object_index)
	{
		std::cerr << "hitinfo.hitobject->getObjectIndex() != prev_results.object_index" << std::endl;
		exitProcessNow(1);
	}
	const HitInfo hit_info(r.sub_elem_index, Vec2<float>(r.u, r.v));
	const float t = r.distance;

	// A re-hit of the element just left counts only on curved elements or after a medium scatter.
	if(obj == walk.last_object && r.sub_elem_index == walk.last_sub_elem && !walk.last_in_medium)
	{
		// On a curved element the new hit must lie at least 0.01 away in u, v: a step of 0.02
		// gives 4e-4 and is accepted, one of 0.005 gives 2.5e-5 and ends the walk.
		const float du = r.u - walk.last_coords.x, dv = r.v - walk.last_coords.y;
		if(!(obj->getGeometry().areSubElementsCurved() && du * du + dv * dv >= 1e-4f))
			return false;
	}
	// Recorded even if the walk scatters in the medium before getting here. last_in_medium then
	// lets the next ray hit this same element.
	walk.last_object = obj;
	walk.last_sub_elem = r.sub_elem_index;
	walk.last_coords = hit_info.sub_elem_coords;

	const Medium* m = walk.media.back();
	const PhaseFunction* phase = m->getPhaseFunction();
	float ts = FLT_MAX;
	if(phase)
		ts = m->sampleDistanceByLanes(ctx, o, d, wavelengths, nextSample(env), t, walk.lanes);
	if(ts == 0)
		return false;

	RayPathVertex& prev = verts.back();
	// Copied because prev refers into verts and may dangle once a vertex is appended. Later
	// vertices inherit the flag, so a path reduced to one wavelength stays that way.
	const bool prev_single = prev.single_wavelength;

	// Only a medium with a phase function scatters.
	if(phase && ts < t)
	{
		// Medium vertex.
		const Vec4f x = o + d * ts;
		FullHitInfo mh = blankHit();
		mh.hitpos = x;
		setFrame(mh, -d);
		hits.push_back(mh);
		RayPathVertex v = blankVertex();
		v.medium = m;
		v.single_wavelength = prev_single;
		SpectralVector T;
		m->transmittance(ctx, o, d, ts, wavelengths, T);
		SpectralVector lane_pdf, lane_pass;
		m->laneDistancePDFs(ctx, o, d, wavelengths, ts, lane_pdf, lane_pass);
		// The weight is divided by the density of the sampled distance, which updateLanes derives
		// from all lanes, because the distance was sampled by lanes and not for one wavelength.
		v.subpath_C = walk.C * toWeight(T) / updateLanes(walk.lanes, lane_pdf);
		// Converts the direction's density to one at the new point: a distance of 2 and a density
		// of 0.5 give 4 / 0.5 = 8. A point in a medium has no surface cosine.
		v.inv_generation_pdf = (float)((double)ts * ts / walk.last_pdf);
		const Vec4f toward_prev = -d;
		const Vec2<float> u(nextSample(env), nextSample(env));
		const Vec4f nd = phase->sampleDir(u, x, d, wavelengths[7]);
		const float p = phase->scatterPDF(x, d, nd, wavelengths[7]);
		// Index 0 is the side facing the eye and index 1 the side facing the light, in both walks.
		// The eye walk arrives on side 0 and leaves on side 1; the light walk does the reverse.
		v.dirs[light ? 1 : 0] = toward_prev;
		v.dirs[light ? 0 : 1] = nd;
		v.edge_length[light ? 1 : 0] = ts;
		v.edge_medium[0] = v.edge_medium[1] = m;
		SpectralVector ps;
		m->phaseFunctionTimesScatteringCoeff(ctx, x, -d, nd, wavelengths, ps);
		v.bsdfs = toWeight(ps);
		// Must come before push_back, which may move the vertices and invalidate prev.
		prev.edge_length[light ? 0 : 1] = ts;
		verts.push_back(v);
		// Appending to hits may have moved its elements, so the pointer of every vertex is set
		// again, not just the new one's.
		for(size_t i = 0; i < verts.size(); ++i)
			verts[i].hit = &hits[i];
		if(!(p > 0))
			return false;
		// The walk survives with probability q, and survivors are divided by q to make up for
		// those that end. At q = 0 each draw ends the walk, so the division below never meets a
		// zero.
		const float q = std::min(1.0f, std::max(0.0f, mediumSamplingAlbedo(ctx, x, *m, wavelengths)));
		if(nextSample(env) >= q)
			return false;
		walk.C = verts.back().subpath_C * verts.back().bsdfs / (p * q);
		walk.last_pdf = p;
		walk.last_in_medium = true;
		ray = makeRay(x, nd, time);
		return true;
	}

	// Surface vertex.
	Vec4f n_o, n_g, n_s;
	obj->getNormals(ctx, hit_info, time, d, n_o, n_g, n_s);
	FullHitInfo h;
	h.geometric_normal = n_g;
	h.original_geometric_normal = n_o;
	h.shading_normal = n_s;
	h.setShadingBasisFromNormal();
	h.hit_object = obj;
	h.tex_coords = &obj->getGeometry();
	h.exterior_medium = nullptr;
	h.hitpos = o + d * t;
	h.hitpos.w = 1;
	h.hit_info = hit_info;
	h.spawn_offset = World::surfaceOffset(h.hitpos, n_g, t, !obj->isIdentity());

	// The chance of getting this far without scattering. Dividing by it offsets the transmittance:
	// where both are 0.5, the weight is unchanged.
	float p_ns = 1;
	if(phase)
	{
		SpectralVector lane_pdf, lane_pass;
		m->laneDistancePDFs(ctx, o, d, wavelengths, t, lane_pdf, lane_pass);
		p_ns = updateLanes(walk.lanes, lane_pass);
	}
	else
		p_ns = m->probabilityNotScattered(ctx, o, d, wavelengths, t);
	PolarisationVec arrival = walk.C / p_ns;
	SpectralVector T;
	m->transmittance(ctx, o, d, t, wavelengths, T);
	arrival *= toWeight(T);
	const Material* mat = obj->getMaterialForHit(hit_info);
	const Medium* interior = mat ? mat->getInteriorMedium() : nullptr;
	const bool front = dot(-d, n_o) > 0;
	const bool process =
	    !obj->isNullAtHit(ctx, hit_info, time) && PathTracingUtils::shouldProcessScatter(h, front, walk.media);
	prev.edge_length[light ? 0 : 1] = t;

	auto appendVertex = [&](const PolarisationVec& C) -> RayPathVertex&
	{
		hits.push_back(h);
		RayPathVertex v = blankVertex();
		v.single_wavelength = prev_single;
		v.subpath_C = C;
		const double cos_here = std::fabs(dot(d, n_g));
		// As for a medium point, but divided by the cosine as well: distance 2, density 0.5 and
		// cosine 0.5 give 4 / 0.25 = 16. The lower bound avoids a division by zero at grazing
		// hits.
		v.inv_generation_pdf = (float)((double)t * t / (walk.last_pdf * std::max(cos_here, 1e-12)));
		v.dirs[light ? 1 : 0] = -d;
		v.cosines[light ? 1 : 0] = (float)cos_here;
		v.edge_length[light ? 1 : 0] = t;
		v.edge_medium[light ? 1 : 0] = m;
		verts.push_back(v);
		for(size_t i = 0; i < verts.size(); ++i)
			verts[i].hit = &hits[i];
		return verts.back();
	};

	if(process && obj->isEmitter())
	{
		// An emitter either ends the walk or lets it scatter on. With pe = 0.25, a quarter of the
		// walks end here at 4 times the weight, and the rest continue at 1 / 0.75. The test for pe
		// >= 1 keeps 1 - pe from being zero on the way on.
		const float pe = obj->sampleEmissionProb(ctx, h);
		if(pe > nextSample(env) || pe >= 1.0f)
		{
			h.exterior_medium = PathTracingUtils::getExternalMedium(front, walk.media);
			if(interior && !h.exterior_medium)
				return false;
			appendVertex(arrival / pe);
			walk.ended_on_emitter = !light;
			return false;
		}
		arrival /= (1.0f - pe);
	}

	if(!process)
	{
		// Passed through: the ray goes on from the hit, the media list follows.
		if(interior)
		{
			if(front)
				walk.media.addMaterial(interior);
			else
				walk.media.removeMaterial(interior);
		}
		walk.C = arrival;
		walk.last_in_medium = false;
		ray = makeRay(World::spawnPoint(h.hitpos, n_g, h.spawn_offset, d), d, time);
		return true;
	}

	h.exterior_medium = PathTracingUtils::getExternalMedium(front, walk.media);
	if(interior && !h.exterior_medium)
		return false;

	const unsigned int n = mat->getNumScatterSamples();
	// The buffer is shared by all machines of the thread and only grows here, so n is passed on
	// separately from its size.
	if(env.scatter_samples.size() < n)
		env.scatter_samples.resize(n, 0.0f);
	for(unsigned int i = 0; i < n; ++i)
		env.scatter_samples[i] = nextSample(env);
	Vec4f nd;
	bool delta = false;
	// Appended before scattering is attempted, so the vertex stays even if the walk ends here. The
	// reference holds because nothing more is appended in this call.
	RayPathVertex& v = appendVertex(arrival);
	if(!obj->scatterSingleFreq(ctx, env.scatter_samples.data(), n, h, wavelengths[7], d, light, delta, nd))
		return false;
	FullHitInfo& hv = hits.back();
	v.sampled_delta = delta;
	v.dirs[light ? 0 : 1] = nd;
	v.cosines[light ? 0 : 1] = std::fabs(dot(nd, n_g));
	v.edge_medium[light ? 0 : 1] = m;
	obj->evaluateBSDFOrAdjoint(ctx, hv, nd, -d, wavelengths, delta, light, v.bsdfs);
	const float p = obj->scatterPDF(ctx, hv, nd, -d, wavelengths[7], delta, light);
	if(!(p > 0))
		return false;
	// The product is negative when both directions lie on opposite sides of the surface: 0.8 *
	// -0.6 means transmission, 0.8 * 0.6 reflection.
	const bool transmitted = dot(-d, n_o) * dot(n_o, nd) < 0;
	if(transmitted)
	{
		if(!PathTracingUtils::updateMediaList(front, interior, walk.media))
			return false;
		v.edge_medium[light ? 0 : 1] = walk.media.back();
		// The direction was refracted for wavelengths[7], and the other lanes would have taken
		// different ones. From here on, only lane 7 counts.
		if(mat->dispersive())
			v.single_wavelength = true;
	}
	const float c = v.cosines[light ? 0 : 1];
	// Survival follows the largest lane of the scattering weight. With c = 0.5, maxOf = 0.6 and p
	// = 1, q is 0.3, and dividing by it brings that lane back to 1.
	const float q = std::min(1.0f, std::max(0.0f, c * maxOf(v.bsdfs) / p));
	if(nextSample(env) >= q)
		return false;
	walk.C = v.subpath_C * v.bsdfs * (c / (p * q));
	walk.last_pdf = p;
	walk.last_in_medium = false;
	ray = makeRay(World::spawnPoint(hv.hitpos, hv.geometric_normal, hv.spawn_offset, nd), nd, time);
	return true;
}

// Turns a density over directions at a into a density over area at b: 0.5 at distance 2 with a
// cosine of 0.8 gives 0.5 * 0.8 / 4 = 0.1. b_side picks the cosine of b that faces a, and a vertex
// in a medium has none. The bound on d2 covers coinciding points.
double BidirPathTracerMachine::nextVertAreaPDF(const RayPathVertex& a, const RayPathVertex& b, double pdf_sa,
                                               int b_side)
{
	const Vec4f diff = b.hit->hitpos - a.hit->hitpos;
	const double d2 = std::max((double)diff.length2(), 1e-20);
	const double cos_b = b.medium ? 1.0 : (double)b.cosines[b_side];
	return pdf_sa * cos_b / d2;
}

void BidirPathTracerMachine::buildOriginalNextVertPDs(Env& env)
{
	// Eye side: the area density of each vertex as generated (1 / inv_generation_pdf) and, towards the eye,
	// the density with which a light walk through the next vertex would have produced it.
	const unsigned int n = eye_verts.size();
	for(unsigned int i = 0; i < n; ++i)
	{
		// Each vertex stores the densities of its neighbours, not its own. If the next vertex has
		// an inverse density of 4, pdf_toward_light here is 0.25.
		RayPathVertex& v = eye_verts[i];
		v.pdf_toward_light =
		    i + 1 < n && eye_verts[i + 1].inv_generation_pdf > 0 ? 1.0 / eye_verts[i + 1].inv_generation_pdf : 0.0;
		v.pdf_toward_eye = 0;
		if(i == 0 || i + 1 >= n)
			continue;
		const double p_sa = vertexDirPDF(env.context, v, v.dirs[0], v.dirs[1], wavelengths[7], true);
		v.pdf_toward_eye = nextVertAreaPDF(v, eye_verts[i - 1], p_sa, 1);
	}
	if(n >= 2 && eye_walk.ended_on_emitter)
	{
		// The emitter end: emission direction density towards the previous vertex.
		const RayPathVertex& e = eye_verts[n - 1];
		const Object& obj = *e.hit->hit_object;
		const double p_sa = obj.exitDirectionPDF(e.hit->hitpos, e.hit->hit_info, e.hit->original_geometric_normal,
		                                         e.dirs[0], true, time);
		eye_verts[n - 1].pdf_toward_eye = nextVertAreaPDF(e, eye_verts[n - 2], p_sa, 1);
	}
	for(unsigned int i = 0; i < light_verts.size(); ++i)
	{
		RayPathVertex& v = light_verts[i];
		v.pdf_toward_eye = i + 1 < light_verts.size() && light_verts[i + 1].inv_generation_pdf > 0
		                       ? 1.0 / light_verts[i + 1].inv_generation_pdf
		                       : 0.0;
	}
}

void BidirPathTracerMachine::buildFullSubpathPdfs(unsigned int s, unsigned int)
{
	// The full path of strategy (s, 0): the eye vertices. fwd[j]: density of vertex j from the eye end;
	// rev[j]: from the light end (the emitter's own surface density at the last vertex).
	full_path.clear();
	for(unsigned int i = 0; i < s; ++i)
		full_path.push_back(&eye_verts[i]);
	fwd_pdfs.assign(s, 0.0);
	rev_pdfs.assign(s, 0.0);
	for(unsigned int j = 0; j < s; ++j)
	{
		fwd_pdfs[j] = eye_verts[j].inv_generation_pdf > 0 ? 1.0 / eye_verts[j].inv_generation_pdf : 0.0;
		// Shifted by one, since pdf_toward_eye of vertex j + 1 describes the vertex before it,
		// which is j.
		rev_pdfs[j] = j + 1 < s ? eye_verts[j + 1].pdf_toward_eye : 0.0;
	}
}

double BidirPathTracerMachine::getPDFWeighting(unsigned int, unsigned int t)
{
	// The full eye path is the one strategy evaluated, so it alone makes each of its paths: weighing it against
	// joins that are never evaluated would drop their share of the light.
	return t == 0 ? 1.0 : 0.0;
}

void BidirPathTracerMachine::doConnectingEdgesSetup(Env& env)
{
	// The densities below are read through these pointers, so they must be in place before
	// buildOriginalNextVertPDs runs.
	for(size_t i = 0; i < eye_verts.size(); ++i)
		eye_verts[i].hit = &eye_hits[i];
	for(size_t i = 0; i < light_verts.size(); ++i)
		light_verts[i].hit = &light_hits[i];
	for(int k = 0; k < 8; ++k)
		cie[k] = SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[k]);
	last_eye_verts = (unsigned int)eye_verts.size();
	last_light_verts = (unsigned int)light_verts.size();
	buildOriginalNextVertPDs(env);
	// Cleared before the path is evaluated, because evaluation adds to these values and
	// doConnectingEdgesFinish emits whatever they hold.
	std::fill(std::begin(accum), std::end(accum), 0.0f);
	// Only the whole eye subpath is evaluated; the connection rays are traced but not used.
	processElementaryPathGivenResult(env, eye_verts.size(), 0, nullptr);
}

bool BidirPathTracerMachine::elementaryPathThroughput(Env& env, unsigned int s, unsigned int t,
                                                      const BatchedRayTracerResult* result, PolarisationVec& weight_out,
                                                      Vec2<float>& film_out, int& layer_out)
{
	film_out = film_pos;
	if(t != 0)
	{
		// A connection: blocked when its traced distance falls short of the edge. Not evaluated further.
		if(result && result->distance > 0 && s >= 2 && t >= 1)
		{
			const Vec4f diff = eye_hits[s - 1].hitpos - light_hits[t - 1].hitpos;
			if(result->distance < diff.length() - 1e-4f)
				return false;
		}
		return false;
	}
	// The shortest contributing path has 3 vertices: sensor, lens and an emitter seen directly. A
	// walk that ended in any other way carries no light.
	if(s < 3 || !eye_walk.ended_on_emitter)
		return false;
	const RayPathVertex& e = eye_verts[s - 1];
	SpectralVector Le;
	unsigned int emit_layer = 0;
	e.hit->hit_object->getEmittedSpectralRadiance(env.context, *e.hit, e.dirs[0], wavelengths, time, Le, emit_layer);
	// subpath_C already contains the division by the chance of stopping at the emitter, so only
	// the radiance sent back along side 0 is still to be multiplied in.
	weight_out = e.subpath_C * toWeight(Le);
	layer_out = (int)emit_layer;
	if(e.single_wavelength && weight_out[7] < 1e-30f)
		return false;
	return true;
}

void BidirPathTracerMachine::processElementaryPathGivenResult(Env& env, unsigned int s, unsigned int t,
                                                              const BatchedRayTracerResult* result)
{
	PolarisationVec weight;
	Vec2<float> film;
	int strategy_layer = 0;
	if(!elementaryPathThroughput(env, s, t, result, weight, film, strategy_layer))
		return;
	buildFullSubpathPdfs(s, t);
	const double w = getPDFWeighting(s, t);
	if(!(w > 0))
		return;
	++num_evaluated;
	num_evaluated_with_light += t > 0;
	weight *= (float)w;
	const bool single = s > 0 && eye_verts[s - 1].single_wavelength;
	// Light for the path's own film position and layer is gathered and emitted later as one
	// sample. A path without a layer adopts that of the emitter.
	if(film.x == film_pos.x && film.y == film_pos.y && (strategy_layer == layer || layer < 0))
	{
		if(layer < 0)
			layer = strategy_layer;
		// With a weight of 0.7 in each lane, lanes 0 to 6 receive 0.1 apiece and add up to 0.7. A
		// single-wavelength path puts the whole 0.7 in lane 7 instead.
		if(single)
			accum[7] += weight[7];
		else
			for(int k = 0; k < 7; ++k)
				accum[k] += weight[k] * one_seventh;
		return;
	}
	// Light in a different layer cannot share the accumulators, so it is converted to XYZ and
	// written as its own sample straight away.
	float X = 0, Y = 0, Z = 0;
	if(single)
	{
		X = weight[7] * cie[7].x;
		Y = weight[7] * cie[7].y;
		Z = weight[7] * cie[7].z;
	}
	else
	{
		for(int k = 0; k < 7; ++k)
		{
			X += weight[k] * cie[k].x;
			Y += weight[k] * cie[k].y;
			Z += weight[k] * cie[k].z;
		}
		X *= one_seventh;
		Y *= one_seventh;
		Z *= one_seventh;
	}
	if(X == 0 && Y == 0 && Z == 0)
		return;
	if(!std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z))
		return;
	SampleBuffer& sb = env.sample_buffer;
	// The next sample is stored at index num_samples, so a full buffer has to be flushed first.
	if(sb.full())
		sb.flushSamples(*env.settings.splat_filter);
	sb.samples[sb.num_samples++] =
	    Sample{X * env.scale, Y * env.scale, Z * env.scale, film.x, film.y, (uint32_t)strategy_layer};
}

// Emits the path's accumulated light as one film sample. The averaging over lanes was done while
// accumulating, so the eight products are simply summed. A black or non-finite result writes
// nothing, yet the path still counts through pending_samples, which keeps dark paths in the film's
// average.
void BidirPathTracerMachine::doConnectingEdgesFinish(Env& env)
{
	float X = 0, Y = 0, Z = 0;
	for(int k = 0; k < 8; ++k)
	{
		X += accum[k] * cie[k].x;
		Y += accum[k] * cie[k].y;
		Z += accum[k] * cie[k].z;
	}
	if((X == 0 && Y == 0 && Z == 0) || !std::isfinite(X) || !std::isfinite(Y) || !std::isfinite(Z))
		return;
	SampleBuffer& sb = env.sample_buffer;
	if(sb.full())
		sb.flushSamples(*env.settings.splat_filter);
	sb.samples[sb.num_samples++] =
	    Sample{X * env.scale, Y * env.scale, Z * env.scale, film_pos.x, film_pos.y, (uint32_t)std::max(0, (int)layer)};
}

// Builds the ray from light vertex t to eye vertex s, both numbered from 1. The sensor (s = 1) is
// never joined, so the first candidate is the lens. Returns 0 for a pair out of range and for
// coinciding points, which have no direction between them.
int BidirPathTracerMachine::getElementaryConnectingEdgeRay(unsigned int s, unsigned int t,
                                                           BatchedRayTracerRay& ray_out) const
{
	if(s < 2 || t < 1 || s > eye_verts.size() || t > light_verts.size())
		return 0;
	const FullHitInfo& from = light_hits[t - 1];
	const Vec4f diff = eye_hits[s - 1].hitpos - from.hitpos;
	const float len = diff.length();
	if(!(len > 0))
		return 0;
	const Vec4f dir = diff / len;
	ray_out = makeRay(World::spawnPoint(from.hitpos, from.geometric_normal, from.spawn_offset, dir), dir, time);
	return 1;
}

// Density over area at the second light vertex for light leaving the first. The last argument is 1
// because that vertex faces the light on side 1. A walk without a second vertex gives 0.
double BidirPathTracerMachine::firstVertOffLightAreaPDF(Env& env) const
{
	if(light_verts.size() < 2)
		return 0;
	const RayPathVertex& l = light_verts[0];
	const FullHitInfo& h = light_hits[0];
	const double p_sa =
	    h.hit_object->exitDirectionPDF(h.hitpos, h.hit_info, h.original_geometric_normal, l.dirs[0], true, time);
	(void)env;
	return nextVertAreaPDF(l, light_verts[1], p_sa, 1);
}

void BidirPathTracerMachine::debugPrintPath() const
{
	conPrint("-----------Path-----------");
	conPrint("eye_verts.size(): " + ::toString(eye_verts.size()));
	conPrint("light_verts.size(): " + ::toString(light_verts.size()));
	for(unsigned int i = 0; i < eye_verts.size(); ++i)
	{
		conPrint("\n----eye vert, index " + ::toString(i) + ":----");
		eye_verts[i].debugPrint(i > 0);
	}
	// Counts down so that the printout reads from the sensor to the light: with 2 light vertices,
	// index 1 comes before index 0. Testing before the decrement ends the loop at 0 without
	// wrapping the unsigned counter into another round.
	for(unsigned int n = light_verts.size(); n-- > 0;)
	{
		conPrint("\n----light vert, index " + ::toString(n) + ":----");
		light_verts[n].debugPrint(n > 0);
	}
}
