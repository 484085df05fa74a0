/*
 * Traces random walks through the scene and hands the callback the surface hits it accepts. The
 * two builders draw a time, wavelengths and a start from the sample stream, fill media with what
 * surrounds that start, and pass a ray and a weight to doTrace. doTrace goes segment by segment:
 * it traces, reports the hit, then scatters in the medium, ends on an emitter, scatters at the
 * surface or passes through it. media must be filled before doTrace, which takes its back entry as
 * the current segment's medium and updates it at crossings. The builders drop doTrace's outputs,
 * so the callback's calls are their result.
 */
#include "integrators/GenericPathTracer.h"

#include "geometry/Camera.h"
#include "geometry/FullHitInfo.h"
#include "geometry/Ray.h"
#include "geometry/RendererSettings.h"
#include "integrators/GenericPathTracerHitCallBack.h"
#include "integrators/LaneOps.h"
#include "materials/Material.h"
#include "materials/Medium.h"
#include "materials/PathTracingUtils.h"
#include "materials/PhaseFunction.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "spectral/SampleServerWrapper.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

using LaneOps::clampContinuation;
using LaneOps::maxOf;

// context, world, rng and settings are kept by reference and must outlive the tracer. callback
// must not be null: doTrace calls it without a test.
GenericPathTracer::GenericPathTracer(ThreadContext& context_, const World& world_, MTwister& rng_,
                                     PathSampler::ILLUMINATION_TYPE illumination_type_,
                                     const Rect2<double>& render_rect_, const RendererSettings& settings_, double,
                                     double, GenericPathTracerHitCallBack* callback_)
    : context(context_)
    , world(world_)
    , rng(rng_)
    , illumination_type(illumination_type_)
    , render_rect(render_rect_)
    , settings(settings_)
    // n + 1 draws with n = max(2, the material's count): room for the largest material and for two.
    , scatter_samples(std::max(2u, world_.getMaxNumScatterSamplesRequired()) + 1, 0.0f)
    , callback(callback_)
{
}

GenericPathTracer::~GenericPathTracer() {}

// The order of the draws fixes which sample dimension drives what: time, wavelengths, film point,
// lens point, then diffraction if it is on. Inserting a draw shifts all later ones.
bool GenericPathTracer::buildPathForSamples(SampleServer& server)
{
	SampleServerWrapper samples(server, rng, 0, 1);
	PolarisationVec weight = PolarisationVec::filled(1.0f);
	const double time = samples.nextSamplePair().x;
	const Camera& camera = *world.camera_ptr;
	media.setFromVector(camera.containing_media);

	SpectralVector wavelengths;
	PathTracingUtils::sampleWavelengths(samples.nextSamplePair(), wavelengths);
	weight *= (float)camera.getExposureDuration();
	const Vec4f f = camera.getForwardsDirF(time);

	const Vec2<float> film_u = samples.nextSamplePair();
	const double w = render_rect.max.x - render_rect.min.x;
	const double h = render_rect.max.y - render_rect.min.y;
	const double x = render_rect.min.x + w * film_u.x;
	const double y = render_rect.min.y + h * film_u.y;
	Vec4f sensor_cs, sensor_ws;
	camera.sensorPosForImCoords(Vec2<double>(x, y), time, sensor_cs, sensor_ws);
	// Film points are drawn within render_rect alone, so the density rises by 1 / (w * h). With w
	// = h = 0.5 it is four times sensorPDF, and the weight gets a quarter of 1 / sensorPDF.
	weight *= (float)(1.0 / (camera.sensorPDF() / (w * h)));

	Vec4f lens_cs, lens_ws;
	camera.sampleLensPos(samples.nextSamplePair(), time, lens_cs, lens_ws);
	weight *= 1.0f / camera.lensPosSolidAnglePDF(sensor_cs, lens_cs, time);
	const float v = (float)camera.lensPosVisibility(lens_cs, time);
	if(v == 0)
		return false;

	const Vec4f u = normalise(camera.sensorToLensWS(sensor_cs, lens_cs, time));
	weight *= v * std::fabs(dot(f, u));
	Vec4f exit = camera.lensExitDir(sensor_cs, lens_cs, time);

	FullHitInfo lens_hit;
	std::memset(static_cast<void*>(&lens_hit), 0, sizeof(lens_hit));
	lens_hit.hit_object = world.getCameraObject();
	lens_hit.tex_coords = lens_hit.hit_object ? &lens_hit.hit_object->getGeometry() : nullptr;
	lens_hit.exterior_medium = media.back();
	lens_hit.hitpos = lens_ws;
	lens_hit.geometric_normal = f;
	lens_hit.original_geometric_normal = f;
	lens_hit.shading_normal = f;
	lens_hit.setShadingBasisFromNormal();
	lens_hit.hit_info = HitInfo(0, Vec2<float>(-666, -666));
	// The lens counts as the path's first scattering vertex, evaluated as a delta event (the true
	// argument). A world with no camera object gets no lens factor.
	if(lens_hit.hit_object)
	{
		PolarisationVec lens_bsdf;
		lens_hit.hit_object->evaluateBSDF(context, lens_hit, exit, -u, wavelengths, true, lens_bsdf);
		weight *= lens_bsdf;
	}

	if(settings.aperture_diffraction && !settings.post_process_diffraction)
	{
		const Vec2<float> d_u = samples.nextSamplePair();
		SpectralVector factors;
		const Vec3<double> d =
		    camera.diffractRay(d_u, Vec3<double>(exit.x, exit.y, exit.z), wavelengths, 1.0, time, factors);
		exit = Vec4f((float)d.x, (float)d.y, (float)d.z, 0);
		weight *= factors;
	}

	// Taken after diffraction, since the cosine must belong to the direction the ray really leaves
	// in.
	weight *= dot(f, exit);
	Ray ray;
	World::makeRay(lens_ws, exit, ray);
	SpectralVector radiance;
	bool foreground = false, ended = false;
	unsigned int layer = 0;
	doTrace(ray, weight, wavelengths, time, world, samples, rng, illumination_type, settings.render_foreground_alpha,
	        radiance, foreground, layer, ended);
	return true;
}

bool GenericPathTracer::buildLightPathForSamples(SampleServer& server)
{
	SampleServerWrapper samples(server, rng, 0, 1);
	const double time = samples.nextSamplePair().x;
	SpectralVector wavelengths;
	PathTracingUtils::sampleWavelengths(samples.nextSamplePair(), wavelengths);

	const Vec2<float> light_u = samples.nextSamplePair();
	if(!world.lightSourceInserted())
		return true;
	Vec4f pos, normal;
	const Object* light = nullptr;
	HitInfo light_hit;
	world.sampleLuminaireSurfaces(context, light_u, time, pos, normal, light, light_hit);
	// The sampling may pick no light; light then stays null and there is nothing to walk from.
	if(!light)
		return true;
	media.setFromVector(light->getContainingMedia());

	Vec4f dir;
	light->sampleExitDirection(pos, light_hit, samples.nextSamplePair(), normal, true, time, dir);

	PolarisationVec weight = PolarisationVec::filled(1.0f);
	Ray ray;
	// doTrace starts with no last object to ignore and an offset of 0, so the first segment relies
	// on this ray's start point to clear the light's own surface.
	World::makeSurfaceRay(pos, normal, World::sampledPointOffset(pos, normal), dir, ray);
	SpectralVector radiance;
	bool foreground = false, ended = false;
	unsigned int layer = 0;
	doTrace(ray, weight, wavelengths, time, world, samples, rng, illumination_type, settings.render_foreground_alpha,
	        radiance, foreground, layer, ended);
	return true;
}

// weight is updated in place. Returns that leave ended false (a miss, roulette, a failed sample,
// the depth limit) can leave it partly updated.
void GenericPathTracer::doTrace(const Ray& initial_ray, PolarisationVec& weight, const SpectralVector& wavelengths,
                                double time, const World& world_, SampleServerWrapper& samples, MTwister&,
                                PathSampler::ILLUMINATION_TYPE type, bool first_hit_only, SpectralVector& radiance,
                                bool& foreground, unsigned int& layer, bool& ended)
{
	radiance.set(0);
	foreground = false;
	layer = 0;
	ended = false;

	Vec4f origin = initial_ray.start_pos;
	Vec4f dir = initial_ray.unit_dir;
	const Object* last_object = nullptr;
	unsigned int last_sub_elem = 0xFFFFFFFF;
	Vec2<float> last_coords(0, 0);
	// Vertices completed so far, 0 on the first segment. Passing through a surface counts as one
	// too.
	unsigned int step = 0;
	bool single_wavelength = false;
	bool after_medium_scatter = false;
	// Where origin lies on a surface: its geometric normal and spawn offset (0 off any surface).
	Vec4f origin_normal(0, 0, 0, 0);
	float origin_offset = 0;

	FullHitInfo hit;
	Ray ray;
	while(true)
	{
		// A ray leaving a medium scatter point may meet the surface the previous segment was heading for.
		World::makeSurfaceRay(origin, origin_normal, origin_offset, dir, ray);
		const double dist = world_.traceRay(ray, time, context, after_medium_scatter ? nullptr : last_object,
		                                    after_medium_scatter ? 0xFFFFFFFF : last_sub_elem, hit);
		// A hit at no finite distance (coordinates beyond float range) is a miss.
		if(!hit.hit_object || !std::isfinite(dist))
			return;
		const Object* obj = hit.hit_object;
		const float h = (float)dist;

		// A flat sub-element cannot be met again by a ray that just left it, so a repeat ends the
		// walk. A curved one can, if the coordinates moved by at least 0.01: from (0.50, 0.50) to
		// (0.53, 0.54) is 0.05 and counts, to (0.503, 0.504) is 0.005 and does not.
		if(obj == last_object && hit.hit_info.sub_elem_index == last_sub_elem)
		{
			const float du = hit.hit_info.sub_elem_coords.x - last_coords.x;
			const float dv = hit.hit_info.sub_elem_coords.y - last_coords.y;
			const bool moved = obj->getGeometry().areSubElementsCurved() && std::sqrt(du * du + dv * dv) >= 0.01f;
			if(!moved && !after_medium_scatter)
				return;
		}

		// Reported before the medium is sampled: the hit is passed on even if the walk then
		// scatters short of it, and weight does not yet hold this segment's transmittance.
		callback->hit(hit, dir, context, wavelengths, weight);
		last_object = obj;
		last_sub_elem = hit.hit_info.sub_elem_index;
		last_coords = hit.hit_info.sub_elem_coords;

		const Medium* m = media.back();
		const PhaseFunction* phase = m->getPhaseFunction();
		double tau = DBL_MAX;
		if(phase)
			tau = m->sampleDistance(context, origin, dir, wavelengths, samples.nextSample(), h);

		// Only a medium with a phase function scatters.
		if(phase && tau < dist)
		{
			// Scatter in the medium.
			const float ft = (float)tau;
			const Vec4f x = origin + dir * ft;
			SpectralVector sigma_s;
			m->sigmaScatter(context, x, wavelengths, sigma_s);
			PolarisationVec s = PolarisationVec::filled(1.0f);
			s *= sigma_s;
			s /= m->distancePDF(context, origin, dir, wavelengths, ft, h);
			// Directions are sampled for wavelength 7 alone; the other wavelengths share the
			// direction and are divided by the same density p.
			const Vec4f new_dir = phase->sampleDir(samples.nextSamplePair(), x, dir, wavelengths[7]);
			foreground = true;
			const float p = phase->scatterPDF(x, dir, new_dir, wavelengths[7]);
			if(!(p > 0))
				return;
			SpectralVector ph;
			phase->evaluate(x, dir, new_dir, wavelengths, ph);
			s *= ph;
			s /= p;
			SpectralVector T;
			m->transmittance(context, origin, dir, ft, wavelengths, T);
			s *= T;
			// Russian roulette from the fourth vertex on. A walk survives with probability q and
			// its weight is divided by q, which keeps the average unchanged.
			if(step >= 3)
			{
				const float q = clampContinuation(single_wavelength ? s[7] : maxOf(s));
				if(samples.nextSample() >= q)
					return;
				weight /= q;
			}
			weight *= s;
			origin = x;
			// With offset 0 the old origin_normal no longer matters, so it is not cleared.
			origin_offset = 0;
			dir = new_dir;
			after_medium_scatter = true;
		}
		else
		{
			// Both branches below move origin, and one changes dir, but the transmittance at the
			// end still needs the segment as it was traced.
			const Vec4f old_origin = origin;
			const Vec4f old_dir = dir;
			// Balances the transmittance applied later: where both are 0.5 they cancel and the
			// weight stays the same.
			weight /= m->probabilityNotScattered(context, origin, dir, wavelengths, h);
			const Material* mat = obj->getMaterialForHit(hit.hit_info);
			if(obj->isEmitter())
			{
				const float pe = obj->sampleEmissionProb(context, hit);
				// Chooses between ending on the emitter and treating it as a plain surface. With
				// pe = 0.25, a sample of 0.1 ends here and divides the weight by 0.25; a sample of
				// 0.6 goes on and divides it by 0.75. The second test keeps 1 - pe from being 0
				// below.
				if(pe > samples.nextSample() || pe >= 1.0f)
				{
					// Direct light is emission met at step 0 or 1, that is, seen straight away or
					// after one vertex; indirect light is the rest. Emission of the other kind
					// ends the walk without being added.
					if((step > 1 && type == PathSampler::ILLUMINATION_DIRECT) ||
					   (step <= 1 && type == PathSampler::ILLUMINATION_INDIRECT))
						return;
					SpectralVector T;
					// This return skips the shared transmittance step at the end of the loop, so
					// it is applied here.
					m->transmittance(context, origin, dir, h, wavelengths, T);
					weight *= T;
					weight /= pe;
					SpectralVector Le;
					obj->getEmittedSpectralRadiance(context, hit, -dir, wavelengths, time, Le, layer);
					weight *= Le;
					ended = true;
					foreground = foreground || !obj->isEnvSphereGeometry();
					return;
				}
				weight /= (1.0f - pe);
			}

			const bool front = dot(-dir, hit.original_geometric_normal) > 0;
			const Medium* interior = mat ? mat->getInteriorMedium() : nullptr;
			if(mat && PathTracingUtils::shouldProcessScatter(hit, front, media))
			{
				// Must be set before the direction is sampled and the BSDF evaluated, as both are
				// given hit. A material with an interior needs a medium on its other side too.
				hit.exterior_medium = PathTracingUtils::getExternalMedium(front, media);
				if(interior && !hit.exterior_medium)
					return;

				// sampleDirection skips the first value, hence one extra draw. A material asking
				// for 3 gets values 1 to 3 of 4; one asking for 1 still gets 2 of 3.
				const unsigned int n = std::max(2u, mat->getNumScatterSamples());
				if(n + 1 > scatter_samples.size())
					scatter_samples.resize(n + 1, 0.0f);
				for(unsigned int i = 0; i < n + 1; ++i)
					scatter_samples[i] = samples.nextSample();
				Vec4f new_dir;
				bool dispersive = false, delta = false;
				const Object* hit_light = nullptr;
				if(!sampleDirection(scatter_samples.data(), n + 1, context, world_, dir, hit, wavelengths[7], time,
				                    *mat, true, new_dir, dispersive, delta, hit_light))
					return;
				foreground = true;

				// A negative product means the ray crossed the surface: cosines 0.8 and -0.5 give
				// -0.4 and the media list changes, while 0.8 and 0.5 give a reflection and it
				// stays.
				if(dot(-dir, hit.original_geometric_normal) * dot(hit.original_geometric_normal, new_dir) < 0)
					if(!PathTracingUtils::updateMediaList(front, interior, media))
						return;

				single_wavelength = single_wavelength || dispersive;
				origin = hit.hitpos;
				origin_normal = hit.geometric_normal;
				origin_offset = hit.spawn_offset;
				const float c = std::fabs(dot(new_dir, hit.geometric_normal));

				PolarisationVec b;
				obj->evaluateBSDF(context, hit, new_dir, -dir, wavelengths, delta, b);
				if(maxOf(b) < 1.00000004e-36f)
				{
					ended = true;
					return;
				}
				weight *= b;
				weight *= c;

				const float p = obj->scatterPDF(context, hit, new_dir, -dir, wavelengths[7], delta, false);
				// Written this way so that a NaN density ends the walk as well as zero or a
				// negative one.
				if(!(p > 0))
					return;
				weight /= p;

				if(step >= 3)
				{
					// The survival chance follows this bounce's own factor: c = 0.5, b = 0.4 and p
					// = 0.8 give 0.25 before clamping. After a dispersive crossing wavelength 7
					// alone decides.
					const float q = clampContinuation(c * (single_wavelength ? b[7] : maxOf(b)) / p);
					if(q <= samples.nextSample())
						return;
					weight /= q;
				}
				dir = new_dir;
			}
			else
			{
				// Passed through.
				origin = hit.hitpos;
				origin_normal = hit.geometric_normal;
				origin_offset = hit.spawn_offset;
				// dir stays as it is, but the list must still record the crossing, or the next
				// segment would use the wrong medium.
				if(interior)
				{
					if(front)
						media.addMaterial(interior);
					else
						media.removeMaterial(interior);
				}
			}

			// m was read before the list changed, so it is still the medium this segment crossed.
			SpectralVector T;
			m->transmittance(context, old_origin, old_dir, h, wavelengths, T);
			weight *= T;
			after_medium_scatter = false;
		}

		// max_depth = 2 allows steps 0, 1 and 2, so three vertices; a negative value acts as 0.
		if(step + 1 > (unsigned int)std::max(0, settings.max_depth))
			return;
		if(first_hit_only)
		{
			ended = true;
			return;
		}
		++step;
		if(type == PathSampler::ILLUMINATION_DIRECT && step > 1)
			return;
	}
}

// dispersive is set when the direction crosses the surface of a dispersive material; a reflection
// leaves it false. On a false return dir_out must not be used.
bool GenericPathTracer::sampleDirection(const float* samples, unsigned int count, ThreadContext& ctx, const World&,
                                        const Vec4f& incoming, FullHitInfo& hit, float wavelength, double,
                                        const Material& mat, bool, Vec4f& dir_out, bool& dispersive,
                                        bool& sampled_delta, const Object*& hit_light)
{
	dispersive = false;
	sampled_delta = false;
	hit_light = nullptr;
	if(count < 1 || !hit.hit_object->scatterSingleFreq(ctx, samples + 1, count - 1, hit, wavelength, incoming, false,
	                                                   sampled_delta, dir_out))
		return false;
	const Vec4f& ong = hit.original_geometric_normal;
	if(dot(-incoming, ong) * dot(ong, dir_out) < 0 && mat.dispersive())
		dispersive = true;
	return true;
}

Vec4f GenericPathTracer::samplePhaseDir(ThreadContext&, const PhaseFunction& phase, const Vec2<float>& u,
                                        const Vec4f& pos, const Vec4f& dir, float wavelength, const Object*& light)
{
	light = nullptr;
	return phase.sampleDir(u, pos, dir, wavelength);
}

float GenericPathTracer::phaseDirPDF(const PhaseFunction& phase, const Vec4f& pos, const Vec4f& dir_in,
                                     const Vec4f& dir_out, float wavelength)
{
	return phase.scatterPDF(pos, dir_in, dir_out, wavelength);
}

// Returns -1 instead of a density when there is a light and light_pdf is false, so callers must
// check the sign before dividing.
float GenericPathTracer::pdfForDirection(ThreadContext& ctx, const World& world, const FullHitInfo& hit,
                                         const Vec4f& dir_out, const Vec4f& dir_in, float wavelength, double time,
                                         bool delta, bool light_pdf, const Object* light)
{
	bool reached = false;
	world.areaLightSolidAnglePDF(hit.hitpos, dir_out, hit.geometric_normal, time, ctx, light, reached);
	if(!light || light_pdf)
		return hit.hit_object->scatterPDF(ctx, hit, dir_out, dir_in, wavelength, delta, false);
	return -1.0f;
}
