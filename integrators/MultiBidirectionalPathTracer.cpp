/*
 * Turns one vector of uniform samples into film splats by bidirectional path tracing. The sample
 * first fixes time, film point, eight wavelengths and a lens point; then one subpath grows from
 * the camera and one from a light, both through the same random walk. Their vertices are realigned
 * to the stored positions and given area densities, after which prefixes of s eye and t light
 * vertices are joined in turn, and each joined path is weighted against the other ways of sampling
 * it. The vertex lists, media lists and elementary path are members reused between samples, so an
 * instance handles one sample at a time. The order is fixed: the weight reads densities that the
 * preceding steps, and the join just made, have left in the vertices.
 */
#include "integrators/MultiBidirectionalPathTracer.h"

#include "geometry/Camera.h"
#include "geometry/RendererSettings.h"
#include "integrators/HitInfoUtils.h"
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
#include <cstring>

using HitInfoUtils::blankHit;
using HitInfoUtils::setFrame;
using LaneOps::maxOf;
using LaneOps::toWeight;
using LaneOps::updateLanes;

namespace
{
const float one_seventh = 0.142857149f;

// A NaN lane differs from 0, so it counts as non-zero here and is left for the later finiteness
// tests to reject.
template <class D>
bool allZero(const SpectralArray<D>& v)
{
	for(int k = 0; k < 8; ++k)
		if(v[k] != 0)
			return false;
	return true;
}

// Zeroing the bytes gives null pointers, false flags and zero lengths. The throughput and BSDF are
// then set to 1, the neutral factor, because later vertices multiply both in even where nothing
// else was stored.
RayPathVertex blankVertex()
{
	RayPathVertex v;
	std::memset(static_cast<void*>(&v), 0, sizeof(v));
	v.subpath_C.set(1);
	v.bsdfs.set(1);
	return v;
}

// Null when the hit has no object, as for a camera without one; callers treat a null material as
// having no interior and no delta restriction.
const Material* materialOf(const FullHitInfo& hit)
{
	return hit.hit_object ? hit.hit_object->getMaterialForHit(hit.hit_info) : nullptr;
}

float clamp01(float q)
{
	// Written as a negated comparison so that NaN also gives 0, not just negative values. A result
	// of 0 makes the roulette test "sample >= q" end the subpath before anything is divided by q.
	// Examples: NaN gives 0, 1.7 gives 1, 0.6 stays 0.6.
	if(!(q >= 0))
		return 0;
	return std::min(q, 1.0f);
}
} // namespace

// Survival probability after a medium scatter, before clamping: the largest scattering coefficient
// over the smallest extinction of the eight lanes. It can exceed 1, as 0.9 / 0.6 = 1.5 does, so
// callers clamp it. The random walk and nextVertAreaPDF must both use this same value, or the
// densities in the weights would no longer match how the vertices were sampled.
float mediumSamplingAlbedo(ThreadContext& context, const Vec4f& pos, const Medium& medium,
                           const SpectralVector& wavelengths)
{
	SpectralVector sigma_s, sigma_t;
	medium.sigmaScatter(context, pos, wavelengths, sigma_s);
	medium.sigmaT(context, pos, wavelengths, sigma_t);
	float ext = sigma_t[0];
	for(int k = 1; k < 8; ++k)
		ext = std::min(ext, sigma_t[k]);
	return maxOf(sigma_s) / ext;
}

// The region must have a positive area, since its reciprocal scales the film density. The
// references to context, world, rng and settings are kept, so those objects must outlive the
// tracer.
MultiBidirectionalPathTracer::MultiBidirectionalPathTracer(ThreadContext& context_, const World& world_, MTwister& rng_,
                                                           PathSampler::ILLUMINATION_TYPE illumination_type_,
                                                           const Rect2<double>& render_rect_,
                                                           const RendererSettings& settings_, double, double)
    : context(context_)
    , world(world_)
    , rng(rng_)
    , illumination_type(illumination_type_)
    , eye_end_copy(blankVertex())
    , light_end_copy(blankVertex())
    , render_rect(render_rect_)
    , inv_rect_area(
          (float)(1.0 / ((render_rect_.max.x - render_rect_.min.x) * (render_rect_.max.y - render_rect_.min.y))))
    , settings(settings_)
    , scatter_samples(world_.getMaxNumScatterSamplesRequired(), 0.0f)
{
	eye_verts.reserve(64);
	light_verts.reserve(64);
	eye_hits.reserve(64);
	light_hits.reserve(64);
	elementary_path.reserve(128);
}

MultiBidirectionalPathTracer::~MultiBidirectionalPathTracer() {}

std::string MultiBidirectionalPathTracer::getStats(double, double)
{
	return "";
}

void MultiBidirectionalPathTracer::resetStats() {}

// The light vertices are printed from last to first, so the output runs in path order from the
// sensor to the light. The loop tests before it decrements, which keeps the unsigned index from
// wrapping on an empty list.
void MultiBidirectionalPathTracer::debugPrintPath() const
{
	conPrint("-----------Path-----------");
	conPrint("eye_verts.size(): " + ::toString((unsigned int)eye_verts.size()));
	conPrint("light_verts.size(): " + ::toString((unsigned int)light_verts.size()));
	for(size_t i = 0; i < eye_verts.size(); ++i)
	{
		conPrint("\n----eye vert, index " + ::toString((unsigned int)i) + ":----");
		eye_verts[i].debugPrint(i > 0);
	}
	for(size_t i = light_verts.size(); i-- > 0;)
	{
		conPrint("\n----light vert, index " + ::toString((unsigned int)i) + ":----");
		light_verts[i].debugPrint(i > 0);
	}
}

// Returns true only if at least one splat was produced. Clearing the output first means that each
// early return leaves it empty, so a caller never sees splats of an earlier sample.
bool MultiBidirectionalPathTracer::buildPathForSamples(SampleServer& server, std::vector<ContributionSplat>& splats)
{
	splats.clear();
	SampleServerWrapper eye_stream(server, rng, 0, 2);
	SampleServerWrapper light_stream(server, rng, 1, 2);

	// The order of the draws matters: a small Metropolis step moves each entry of the sample
	// vector slightly in place, so an entry has to keep feeding the same decision for the new path
	// to resemble the old one.
	const double time = eye_stream.nextSamplePair().x;
	const Vec2<float> film_u = eye_stream.nextSamplePair();
	const double x = render_rect.min.x + (render_rect.max.x - render_rect.min.x) * film_u.x;
	const double y = render_rect.min.y + (render_rect.max.y - render_rect.min.y) * film_u.y;
	SpectralVector wavelengths;
	PathTracingUtils::sampleWavelengths(eye_stream.nextSamplePair(), wavelengths);
	const Vec2<float> lens_u = eye_stream.nextSamplePair();

	const Camera& camera = *world.camera_ptr;
	eye_verts.resize(2);
	eye_hits.resize(2);
	light_verts.clear();
	light_hits.clear();
	eye_media.setFromVector(camera.containing_media);

	Vec4f sensor_cs, sensor_ws, lens_cs, lens_ws;
	camera.sensorPosForImCoords(Vec2<double>(x, y), time, sensor_cs, sensor_ws);
	camera.sampleLensPos(lens_u, time, lens_cs, lens_ws);
	const float v = (float)camera.lensPosVisibility(lens_cs, time);
	if(v == 0)
		return false;

	// Density of the film point once it is confined to the render region. A region of 0.5 by 0.5
	// gives inv_rect_area = 4, so B is four times the density over the whole sensor.
	const float B = camera.sensorPDF() * inv_rect_area;
	const float p_lens = camera.lensPosPDF();
	const Vec4f to_lens = camera.sensorToLensWS(sensor_cs, lens_cs, time);
	const float d = to_lens.length();
	const float dy = lens_cs.y - sensor_cs.y;
	Vec4f exit = camera.lensExitDir(sensor_cs, lens_cs, time);
	PolarisationVec diffraction_weights = PolarisationVec::filled(1.0f);
	Vec2<float> diffraction_sample(0, 0);
	if(settings.aperture_diffraction && !settings.post_process_diffraction)
	{
		diffraction_sample = eye_stream.nextSamplePair();
		SpectralVector factors;
		const Vec3<double> dd = camera.diffractRay(diffraction_sample, Vec3<double>(exit.x, exit.y, exit.z),
		                                           wavelengths, 1.0, time, factors);
		exit = Vec4f((float)dd.x, (float)dd.y, (float)dd.z, 0);
		diffraction_weights = toWeight(factors);
	}
	const Vec4f f = camera.getForwardsDirF(time);
	const Vec4f u = to_lens / d;

	const float exposure = (float)camera.getExposureDuration();
	const float C0 = exposure * v / B;
	// Geometry term between sensor and lens divided by the lens density. The cosine at both ends
	// is dy / d, so cosine squared over distance squared becomes dy^2 / d^4. With dy = 1 and d = 2
	// that is 1/16, the same as 0.5 * 0.5 / 4.
	const float C1 = C0 * dy * dy / (p_lens * d * d * d * d);

	FullHitInfo& h0 = eye_hits[0];
	h0 = blankHit();
	h0.exterior_medium = eye_media.back();
	h0.hitpos = sensor_ws;
	setFrame(h0, f);
	RayPathVertex& v0 = eye_verts[0];
	v0 = blankVertex();
	v0.subpath_C.set(C0);
	v0.dirs[1] = u;
	v0.edge_length[1] = d;
	v0.cosines[1] = dot(u, f);
	v0.edge_medium[1] = eye_media.back();

	FullHitInfo& h1 = eye_hits[1];
	h1 = blankHit();
	h1.hit_object = world.getCameraObject();
	if(h1.hit_object)
		h1.tex_coords = &h1.hit_object->getGeometry();
	h1.exterior_medium = eye_media.back();
	h1.hitpos = lens_ws;
	setFrame(h1, f);
	RayPathVertex& v1 = eye_verts[1];
	v1 = blankVertex();
	v1.material = materialOf(h1);
	// The exit direction follows from the sensor and lens points, so the lens acts as a delta
	// vertex. Its BSDF of 1 / |cos| cancels the cosine that the walk multiplies in, which is why
	// the eye walk below starts with a direction density of 1.
	v1.sampled_delta = true;
	v1.subpath_C.set(C1);
	v1.bsdfs.set(1.0f / std::fabs(dot(f, exit)));
	v1.dirs[0] = -u;
	v1.edge_length[0] = d;
	v1.cosines[0] = v0.cosines[1];
	v1.dirs[1] = exit;
	v1.cosines[1] = dot(f, exit);
	v1.edge_medium[0] = v1.edge_medium[1] = eye_media.back();

	// In this mode no radiance is estimated: the splat holds X = 1 for foreground or Y = 1
	// otherwise, and neither subpath is built.
	if(settings.render_foreground_alpha)
	{
		// One coverage flag per camera sample, lit or not: foreground when the camera ray meets an object.
		Ray ray;
		World::makeRay(lens_ws, exit, ray);
		FullHitInfo hit;
		world.traceRay(ray, time, context, h1.hit_object, h1.hit_object ? h1.hit_info.sub_elem_index : 0xFFFFFFFF, hit);
		const bool fg = hit.hit_object && !hit.hit_object->isEnvSphereGeometry();
		splats.push_back(ContributionSplat{(float)x, (float)y, fg ? 1.0f : 0.0f, fg ? 0.0f : 1.0f, 0.0f, fg, 0});
		return true;
	}

	// Every strategy of a joined path up to the longest: the eye subpath may reach the light at its last vertex,
	// the light subpath joins the lens at the latest.
	const int longest = longestPath(settings);
	const bool eye_ok =
	    buildSubPath(eye_verts, eye_hits, eye_stream, exit, wavelengths, time, false, eye_media, 1.0, (size_t)longest);
	// The hit pointers are set only after the walk ends, because appending to eye_hits can move
	// its storage. They have to be in place before the alignment and density steps, which read
	// positions through them.
	for(size_t i = 0; i < eye_verts.size(); ++i)
		eye_verts[i].hit = &eye_hits[i];
	if(!eye_ok)
		return false;

	// Light subpath (none in a scene without lights: only the eye subpath's own emitter hits count).
	int light_layer = -1;
	double p_A = 1;
	// Both pairs are drawn before it is known whether a light exists or can be used, so the head
	// of the light stream has the same layout in either case.
	const Vec2<float> light_u = light_stream.nextSamplePair();
	const Vec2<float> exit_u = light_stream.nextSamplePair();
	if(world.lightSourceInserted())
	{
		Vec4f pos, normal;
		const Object* light = nullptr;
		HitInfo light_info;
		world.sampleLuminaireSurfaces(context, light_u, time, pos, normal, light, light_info);
		// A light the world gave no containing media cannot start a subpath in a known medium.
		if(light && !light->getContainingMedia().empty())
		{
			// Area density of the light point. It is divided out in the first vertex's subpath_C
			// and handed on to the density step, so that generation and weighting use one value.
			p_A = world.luminaireSurfacePDF(*light, light_info, pos, time);
			light_media.setFromVector(light->getContainingMedia());
			Vec4f omega;
			light->sampleExitDirection(pos, light_info, exit_u, normal, true, time, omega);
			const double p_omega = light->exitDirectionPDF(pos, light_info, normal, omega, true, time);

			light_verts.resize(1);
			light_hits.resize(1);
			FullHitInfo& lh = light_hits[0];
			lh = blankHit();
			lh.hit_object = light;
			lh.tex_coords = &light->getGeometry();
			lh.exterior_medium = light_media.back();
			lh.hitpos = pos;
			setFrame(lh, normal);
			lh.hit_info = light_info;
			lh.spawn_offset = World::sampledPointOffset(pos, normal);
			SpectralVector Le;
			unsigned int layer = 0;
			light->getEmittedSpectralRadiance(context, lh, omega, wavelengths, time, Le, layer);
			light_layer = (int)layer;
			RayPathVertex& lv = light_verts[0];
			lv = blankVertex();
			lv.material = materialOf(lh);
			lv.subpath_C.set((float)(1.0 / p_A));
			// Emitted radiance takes the place of the BSDF at the light vertex. The walk
			// multiplies it into the next vertex, while the strategy that joins this vertex
			// directly replaces it with the radiance in the joining direction.
			lv.bsdfs = toWeight(Le);
			lv.dirs[0] = omega;
			lv.cosines[0] = dot(omega, normal);
			lv.edge_medium[0] = light_media.back();
			lv.edge_medium[1] = light_media.back();

			// The cap is two below the longest path because a join takes at least the sensor and
			// lens vertices from the eye side. The exit direction density goes in as the density
			// of the first edge.
			const bool light_ok = buildSubPath(light_verts, light_hits, light_stream, omega, wavelengths, time, true,
			                                   light_media, p_omega, (size_t)longest - 2);
			for(size_t i = 0; i < light_verts.size(); ++i)
				light_verts[i].hit = &light_hits[i];
			if(!light_ok)
				return false;
		}
	}

	Vec3<float> xyz[8];
	for(int k = 0; k < 8; ++k)
		xyz[k] = SingleFreq::getXYZ_CIE_2DegForWavelen(wavelengths[k]);
	// Alignment must come before the densities, which read the directions, cosines and BSDFs it
	// rewrites. The eye side starts at vertex 2, since the camera code has already set the sensor
	// and lens vertices.
	alignToPositions(eye_verts, 2, false, wavelengths);
	alignToPositions(light_verts, 0, true, wavelengths);
	buildOriginalNextVertPDs(wavelengths, time, p_A);
	// Collects, lane by lane, the strategies that land on the sampled film point in the light
	// subpath's layer, so they become one splat. The others are splatted on their own.
	SpectralVector A = SpectralVector::filled(0);

	const double camera_weight = (double)exposure * v;
	const Vec2<double> film_pos(x, y);
	// s starts at 2 because sensor and lens points are sampled for each path. t = 0 is the case
	// where the eye subpath itself ended on an emitter.
	for(int s = 2; s <= (int)eye_verts.size(); ++s)
	{
		if(eye_verts[s - 1].pass_through)
			continue;
		for(int t = 0; t <= (int)light_verts.size() && s + t <= longest; ++t)
		{
			PolarisationVec c;
			int layer = -1;
			Vec2<double> p_out;
			Vec4f sensor_pos, sensor_dir;
			bool single = false;
			if(!elementaryPathUnweightedContribution(s, t, wavelengths, time, light_layer, film_pos,
			                                         diffraction_weights, diffraction_sample, camera_weight, c, layer,
			                                         p_out, sensor_pos, sensor_dir, single))
				continue;
			// Must directly follow the successful call above: the weight is computed from
			// elementary_path and from the densities that call stored in the two end copies.
			c *= getContributionWeight(time, sensor_pos, sensor_dir, s);
			// Joins to the lens (s = 2) usually land at another film point, and an emitter found
			// by the eye subpath can belong to another layer. Without a light subpath light_layer
			// is -1, which no emitter's layer equals, so nothing reaches A in that case.
			if(p_out.x != x || p_out.y != y || layer != light_layer)
			{
				float X, Y, Z;
				if(single)
				{
					// After a dispersive refraction only lane 7, whose wavelength drove the
					// sampling, is valid for this path. It is used alone with full weight.
					X = c[7] * xyz[7].x;
					Y = c[7] * xyz[7].y;
					Z = c[7] * xyz[7].z;
				}
				else
				{
					X = Y = Z = 0;
					// Lanes 0 to 6 are averaged and lane 7 is left out. If each of the seven adds
					// 0.7 to X, the sum is 4.9 and the result after the scaling below is 0.7.
					for(int k = 0; k < 7; ++k)
					{
						X += c[k] * xyz[k].x;
						Y += c[k] * xyz[k].y;
						Z += c[k] * xyz[k].z;
					}
					X *= one_seventh;
					Y *= one_seventh;
					Z *= one_seventh;
				}
				if(X != 0 || Y != 0 || Z != 0)
					splats.push_back(ContributionSplat{(float)p_out.x, (float)p_out.y, X, Y, Z, true, layer});
			}
			else if(single)
				A[7] += c[7];
			else
				for(int k = 0; k < 7; ++k)
					A[k] += one_seventh * c[k];
		}
	}

	float X = 0, Y = 0, Z = 0;
	// No further division is needed: lanes 0 to 6 were scaled by one seventh when added, and lane
	// 7 holds the single-wavelength contributions at full weight.
	for(int k = 0; k < 8; ++k)
	{
		X += A[k] * xyz[k].x;
		Y += A[k] * xyz[k].y;
		Z += A[k] * xyz[k].z;
	}
	if((X != 0 || Y != 0 || Z != 0) && light_layer >= 0)
		splats.push_back(ContributionSplat{(float)x, (float)y, X, Y, Z, true, light_layer});
	return !splats.empty();
}

// Longest joined path in vertices, with sensor and lens counted. A depth of 0, or a negative one,
// gives 4: sensor, lens, one scattering vertex and the light. A depth of 3 gives 7.
int MultiBidirectionalPathTracer::longestPath(const RendererSettings& settings)
{
	return std::max(0, settings.max_depth) + 4;
}

// Random walk shared by both subpaths. It extends verts and hits in step from their last entries
// and keeps the media list current as surfaces are crossed. A return of true means that the
// subpath ended and what it holds is usable; false means that the media list became inconsistent,
// and the caller drops the whole sample.
bool MultiBidirectionalPathTracer::buildSubPath(qz::Vector<RayPathVertex, 16>& verts, qz::Vector<FullHitInfo, 16>& hits,
                                                SampleServerWrapper& stream, Vec4f dir,
                                                const SpectralVector& wavelengths, double time, bool adjoint,
                                                MediaList& media, double prev_pdf, size_t max_verts)
{
	// Index 0 of dirs, cosines, edge_length and edge_medium faces the eye and index 1 faces the
	// light, in both subpaths. K is therefore the side towards the previous vertex and L the side
	// towards the next: 0 and 1 for the eye walk, 1 and 0 for the light walk.
	const int K = adjoint ? 1 : 0;
	const int L = 1 - K;
	// The reciprocal survival probability and the direction density of the last vertex wait here
	// until the next vertex is stored, where both enter its subpath_C.
	float q_inv = 1;
	double p_prev = prev_pdf;
	bool after_medium_scatter = false;
	// The subpath's lane probabilities for distance sampling (LaneOps::updateLanes).
	SpectralVector lanes = SpectralVector::filled(0.125f);

	// Where the next ray starts and what it ignores: the last vertex, or a surface passed through since.
	Vec4f origin = hits.back().hitpos;
	Vec4f origin_normal = hits.back().geometric_normal;
	float origin_offset = hits.back().spawn_offset;
	const Object* last_object = hits.back().hit_object;
	unsigned int last_sub = hits.back().hit_info.sub_elem_index;
	Vec2<float> last_coords = hits.back().hit_info.sub_elem_coords;
	if(!last_object)
		last_sub = 0xFFFFFFFF;

	FullHitInfo hit;
	Ray ray;
	while(true)
	{
		World::makeSurfaceRay(origin, origin_normal, origin_offset, dir, ray);
		const double hd = world.traceRay(ray, time, context, last_object, last_sub, hit);
		// A hit at no finite distance (coordinates beyond float range) is a miss.
		if(!hit.hit_object || !std::isfinite(hd))
			return true;
		const float h = (float)hd;
		const Object* obj = hit.hit_object;

		// A ray that meets the element it has just left is taken as a self-hit and ends the
		// subpath. A curved element can truly be hit again, so there only a hit close in surface
		// coordinates counts: a shift of (0.003, 0.004) has length 0.005 and ends the walk, while
		// (0.03, 0.04) has length 0.05 and goes on. The rule is lifted while after_medium_scatter
		// is set.
		if(obj == last_object && hit.hit_info.sub_elem_index == last_sub)
		{
			if(obj->getGeometry().areSubElementsCurved())
			{
				const float du = hit.hit_info.sub_elem_coords.x - last_coords.x;
				const float dv = hit.hit_info.sub_elem_coords.y - last_coords.y;
				if(std::sqrt(du * du + dv * dv) < 0.01f && !after_medium_scatter)
					return true;
			}
			else if(!after_medium_scatter)
				return true;
		}

		const Medium* m = media.back();
		const PhaseFunction* phase = m->segmentPhaseFunction();
		// Without a phase function tau stays at the largest double, so the scatter branch cannot
		// be taken and no sample is drawn for a distance.
		double tau = DBL_MAX;
		if(phase)
		{
			const float xi = stream.nextSample();
			tau = m->sampleDistanceByLanes(context, origin, dir, wavelengths, xi, h, lanes);
		}

		// This refers into verts, so whatever is needed from it has to be read before the
		// push_back calls below, which can move the storage.
		const RayPathVertex& prev = verts.back();
		const Vec4f prev_pos = hits.back().hitpos;

		// Only a medium with a phase function scatters.
		if(phase && hd > tau)
		{
			// Medium scatter. One at the position of the vertex before it (a zero distance, or one too short
			// to move the point) would give an edge of length 0, whose area densities are not defined: the
			// subpath ends there.
			const float ftau = (float)tau;
			const Vec4f xpos = origin + dir * ftau;
			const float edge = (xpos - prev_pos).length();
			if(tau == 0 || !(edge > 0))
				return true;
			const Vec4f new_dir = phase->sampleDir(stream.nextSamplePair(), xpos, dir, wavelengths[7]);

			FullHitInfo mh = blankHit();
			mh.hitpos = xpos;
			RayPathVertex nv = blankVertex();
			nv.medium = m;
			nv.single_wavelength = prev.single_wavelength;
			nv.edge_length[K] = edge;
			nv.dirs[K] = -dir;
			nv.dirs[L] = new_dir;
			// A point in a medium has no surface to foreshorten, so cosines of 1 let the formulas
			// for surfaces serve here unchanged.
			nv.cosines[0] = nv.cosines[1] = 1;
			nv.edge_medium[0] = nv.edge_medium[1] = m;
			SpectralVector lane_pdf, lane_pass;
			m->laneDistancePDFs(context, origin, dir, wavelengths, ftau, lane_pdf, lane_pass);
			// A scatter passes the lane densities to updateLanes, while a segment that reaches the
			// surface passes lane_pass instead. Both update lanes, which the next distance sample
			// reads, so neither call can be skipped.
			const float p_dist = updateLanes(lanes, lane_pdf);
			const float p_phase = phase->scatterPDF(xpos, dir, new_dir, wavelengths[7]);
			SpectralVector ps;
			m->phaseFunctionTimesScatteringCoeff(context, xpos, dir, new_dir, wavelengths, ps);
			nv.bsdfs = toWeight(ps);
			SpectralVector T;
			m->segmentTransmittance(context, origin, dir, ftau, wavelengths, T);
			// Throughput up to this vertex, without its own scattering value, which enters at the
			// next one. With subpath_C 2, BSDF 0.5, transmittance 0.8, q_inv 2, cosine 1, p_prev
			// 0.25 and p_dist 4, the result is 2 * 0.5 * 0.8 * 2 / (0.25 * 4) = 1.6.
			nv.subpath_C = prev.subpath_C * prev.bsdfs * T * (float)(q_inv * prev.cosines[L] / (p_prev * p_dist));
			verts.back().edge_length[L] = edge;
			hits.push_back(mh);
			verts.push_back(nv);

			// Roulette comes after the vertex is stored, so a vertex where the walk stops can
			// still be joined. The survival factor affects only the vertices after it.
			const float q = clamp01(mediumSamplingAlbedo(context, xpos, *m, wavelengths));
			if(stream.nextSample() >= q)
				return true;
			q_inv = 1.0f / q;
			p_prev = p_phase;
			dir = new_dir;
			after_medium_scatter = true;
			origin = xpos;
			// The next ray starts in open space: there is no surface to step away from and no
			// element to ignore.
			origin_offset = 0;
			last_object = nullptr;
			last_sub = 0xFFFFFFFF;
		}
		else
		{
			float p_ns = 1;
			if(phase)
			{
				SpectralVector lane_pdf, lane_pass;
				m->laneDistancePDFs(context, origin, dir, wavelengths, h, lane_pdf, lane_pass);
				p_ns = updateLanes(lanes, lane_pass);
			}
			else
				p_ns = m->segmentProbabilityNotScattered(context, origin, dir, wavelengths, h);
			const Material* M = obj->getMaterialForHit(hit.hit_info);
			const Medium* I = M->getInteriorMedium();
			// Measured against the original geometric normal, so it tells on which side of the
			// surface the ray arrives; the media list is updated according to it.
			const bool front = dot(-dir, hit.original_geometric_normal) > 0;

			// A subpath that passes an emitter is compensated for not ending there.
			float survive = 1;
			bool end_on_emitter = false;
			if(obj->isEmitter())
			{
				const float P_e = obj->sampleEmissionProb(context, hit);
				const float xi = stream.nextSample();
				// Testing for 1 separately keeps the division below from reaching zero. Otherwise
				// the walk passes the emitter with probability 1 - P_e and is scaled up to match:
				// P_e = 0.25 gives a factor of 1 / 0.75 = 4/3.
				if(P_e > xi || P_e >= 1.0f)
					end_on_emitter = true;
				else
					survive = 1.0f / (1.0f - P_e);
			}

			const float edge = (hit.hitpos - prev_pos).length();
			if(end_on_emitter)
			{
				hit.exterior_medium = PathTracingUtils::getExternalMedium(front, media);
				if(I && !hit.exterior_medium)
					return false;
				// The emitter vertex is kept only if the ray arrives through the medium that the
				// emitter is registered in. Otherwise the subpath still ends here, but without
				// this vertex.
				if(m == obj->highestPrecedenceContainingMedium())
				{
					RayPathVertex nv = blankVertex();
					nv.material = M;
					nv.single_wavelength = prev.single_wavelength;
					SpectralVector T;
					m->segmentTransmittance(context, prev_pos, dir, edge, wavelengths, T);
					nv.subpath_C = prev.subpath_C * T * prev.bsdfs * (float)(q_inv * prev.cosines[L] / (p_prev * p_ns));
					nv.edge_length[K] = edge;
					nv.dirs[K] = -dir;
					nv.dirs[L] = -dir;
					nv.cosines[K] = std::fabs(dot(dir, hit.geometric_normal));
					nv.cosines[L] = nv.cosines[K];
					nv.edge_medium[K] = m;
					nv.edge_medium[L] = m;
					verts.back().edge_length[L] = edge;
					hits.push_back(hit);
					verts.push_back(nv);
				}
				return true;
			}

			if(!PathTracingUtils::shouldProcessScatter(I, front, media))
			{
				// Passed through.
				if(phase)
				{
					// In a scattering medium the crossing is stored as a vertex, because distance
					// densities are taken edge by edge. It cannot be a join end: it is flagged
					// pass_through, and sampled_delta keeps it out of the weights.
					hit.exterior_medium = m;
					RayPathVertex nv = blankVertex();
					nv.material = M;
					nv.sampled_delta = true;
					nv.pass_through = true;
					nv.single_wavelength = prev.single_wavelength;
					nv.edge_length[K] = edge;
					nv.dirs[K] = -dir;
					nv.dirs[L] = dir;
					const float c = std::fabs(dot(dir, hit.geometric_normal));
					nv.cosines[0] = nv.cosines[1] = c;
					nv.edge_medium[0] = nv.edge_medium[1] = m;
					// Cancels the cosine at this vertex, so that with p_prev = 1 the crossing
					// leaves the throughput unchanged.
					nv.bsdfs.set(1.0f / c);
					SpectralVector T;
					m->segmentTransmittance(context, prev_pos, dir, edge, wavelengths, T);
					nv.subpath_C = prev.subpath_C * prev.bsdfs * T * (float)(q_inv * prev.cosines[L] / (p_prev * p_ns));
					verts.back().edge_length[L] = edge;
					hits.push_back(hit);
					verts.push_back(nv);
					// Assigned rather than multiplied, because the previous q_inv has already gone
					// into the vertex just stored. In the other branch no vertex consumed it, so
					// there the factor accumulates.
					q_inv = survive;
					p_prev = 1;
				}
				else
					q_inv *= survive;
				if(!PathTracingUtils::updateMediaList(front, I, media))
					return false;
			}
			else
			{
				hit.exterior_medium = PathTracingUtils::getExternalMedium(front, media);
				if(I && !hit.exterior_medium)
					return false;
				const unsigned int n = M->getNumScatterSamples();
				if(n > scatter_samples.size())
					scatter_samples.resize(n, 0.0f);
				// The number of draws depends on the material, and they are taken before the
				// scatter and its roulette sample. The buffer only grows, so later hits reuse it.
				for(unsigned int i = 0; i < n; ++i)
					scatter_samples[i] = stream.nextSample();
				Vec4f new_dir;
				bool delta = false;
				// A failed scatter still leaves the vertex reached: it ends the subpath with a zero BSDF, so the
				// strategies that join at it or find an emitter there stay, as the weights assume.
				const bool scattered = obj->scatterSingleFreq(context, scatter_samples.data(), n, hit, wavelengths[7],
				                                              dir, adjoint, delta, new_dir);
				PolarisationVec bsdfs;
				float p_dir = 0;
				if(scattered)
				{
					// The direction was sampled for wavelength 7, but the BSDF is evaluated for
					// all eight lanes. Its density below is again that of lane 7, as the sampling
					// requires.
					obj->evaluateBSDFOrAdjoint(context, hit, new_dir, -dir, wavelengths, delta, adjoint, bsdfs);
					p_dir = obj->scatterPDF(context, hit, new_dir, -dir, wavelengths[7], delta, adjoint);
				}
				else
				{
					delta = false;
					new_dir = -dir;
					bsdfs.set(0);
				}
				SpectralVector T;
				m->segmentTransmittance(context, prev_pos, dir, edge, wavelengths, T);
				// Opposite signs on the two sides mean that the path crosses the surface: 0.8 *
				// -0.6 = -0.48 is a transmission. A failed scatter has new_dir = -dir, so the
				// product is not negative and the media list stays as it was.
				const bool transmission =
				    dot(-dir, hit.original_geometric_normal) * dot(hit.original_geometric_normal, new_dir) < 0;
				if(transmission && !PathTracingUtils::updateMediaList(front, I, media))
					return false;

				RayPathVertex nv = blankVertex();
				nv.material = M;
				nv.sampled_delta = delta;
				nv.single_wavelength = prev.single_wavelength || (transmission && M->dispersive());
				nv.edge_length[K] = edge;
				nv.dirs[K] = -dir;
				nv.cosines[K] = std::fabs(dot(dir, hit.geometric_normal));
				nv.dirs[L] = new_dir;
				nv.cosines[L] = std::fabs(dot(new_dir, hit.geometric_normal));
				nv.edge_medium[K] = m;
				// Read after the media list was updated, so a transmitted path gets the medium it
				// enters and a reflected one keeps the medium it came through.
				nv.edge_medium[L] = media.back();
				nv.bsdfs = bsdfs;
				nv.subpath_C = prev.subpath_C * T * prev.bsdfs * (float)(q_inv * prev.cosines[L] / (p_prev * p_ns));
				verts.back().edge_length[L] = edge;
				hits.push_back(hit);
				verts.push_back(nv);

				// The vertex is already stored, so stopping here loses only the continuation.
				if(!scattered || !(p_dir > 0))
					return true;
				// Survival probability from the sampled throughput: a largest BSDF lane of 0.3,
				// cosine 0.5 and density 0.25 give 0.6, and survivors are scaled by 1 / 0.6.
				// nextVertAreaPDF repeats this formula, so change both together.
				const float q = clamp01(maxOf(bsdfs) * nv.cosines[L] / p_dir);
				if(stream.nextSample() >= q)
					return true;
				q_inv = survive / q;
				p_prev = p_dir;
				dir = new_dir;
				after_medium_scatter = false;
			}
			origin = hit.hitpos;
			origin_normal = hit.geometric_normal;
			origin_offset = hit.spawn_offset;
			last_object = obj;
			last_sub = hit.hit_info.sub_elem_index;
			last_coords = hit.hit_info.sub_elem_coords;
		}

		if(verts.size() >= max_verts)
			return true;
	}
}

// Recomputes directions, cosines and BSDFs from the stored positions, so that they agree with the
// geometry the densities and joins use, not with rounded ray directions. subpath_C is left alone.
// The hit pointers must already be set.
void MultiBidirectionalPathTracer::alignToPositions(qz::Vector<RayPathVertex, 16>& verts, size_t first, bool adjoint,
                                                    const SpectralVector& wavelengths)
{
	const int K = adjoint ? 1 : 0, L = 1 - K;
	const size_t n = verts.size();
	const auto towards = [&](size_t from, size_t to)
	{
		const Vec4f& p = verts[from].hit->hitpos;
		const Vec4f& q = verts[to].hit->hitpos;
		return normalise(Vec4f(q.x - p.x, q.y - p.y, q.z - p.z, 0));
	};
	for(size_t i = first; i < n; ++i)
	{
		RayPathVertex& v = verts[i];
		// A delta BSDF has a value only for its exact sampled direction, so these vertices keep
		// what the walk stored.
		if(v.sampled_delta || v.pass_through)
			continue;
		const bool has_prev = i > 0, has_next = i + 1 < n;
		// The first and last vertices lack a neighbour on one side and keep the sampled direction
		// there. Their BSDF is not evaluated again either, which leaves the emitted radiance in
		// the first light vertex untouched.
		const Vec4f dir_k = has_prev ? towards(i, i - 1) : v.dirs[K];
		const Vec4f dir_l = has_next ? towards(i, i + 1) : v.dirs[L];
		const Vec4f& ng = v.hit->geometric_normal;
		const Vec4f& no = v.hit->original_geometric_normal;
		PolarisationVec bsdfs = v.bsdfs;
		if(v.medium)
		{
			if(has_next)
			{
				SpectralVector ps;
				v.medium->phaseFunctionTimesScatteringCoeff(context, v.hit->hitpos, -dir_k, dir_l, wavelengths, ps);
				bsdfs = toWeight(ps);
			}
		}
		else
		{
			// A direction the rounding of the points turns to the other side of the surface keeps the sampled one.
			if(dot(dir_k, no) * dot(v.dirs[K], no) <= 0 && has_prev)
				continue;
			if(dot(dir_l, no) * dot(v.dirs[L], no) <= 0 && has_next)
				continue;
			if(has_prev && has_next)
				v.hit->hit_object->evaluateBSDFOrAdjoint(context, *v.hit, dir_l, dir_k, wavelengths, false, adjoint,
				                                         bsdfs);
		}
		// If the small change of direction turned a non-zero BSDF into zero, the vertex keeps all
		// its sampled values. Directions, cosines and BSDF are replaced together or not at all.
		if(allZero(bsdfs) && !allZero(v.bsdfs))
			continue;
		v.dirs[K] = dir_k;
		v.dirs[L] = dir_l;
		if(!v.medium)
		{
			v.cosines[K] = std::fabs(dot(dir_k, ng));
			// The light point's cosine keeps its sign.
			v.cosines[L] = has_prev ? std::fabs(dot(dir_l, ng)) : dot(dir_l, ng);
		}
		v.bsdfs = bsdfs;
	}
}

// Density per unit area of reaching next from v, walking towards the eye or the light. It has to
// mirror buildSubPath: direction density, distance density in a medium, and survival probability.
// v must have valid directions, edge lengths and BSDF on the side concerned.
double MultiBidirectionalPathTracer::nextVertAreaPDF(const RayPathVertex& v, const RayPathVertex& next,
                                                     const SpectralVector& wavelengths, bool include_continuation,
                                                     bool delta, bool toward_eye)
{
	const int o = toward_eye ? 0 : 1;
	const int i = 1 - o;
	const Vec4f& pos = v.hit->hitpos;
	double dir_pdf;
	if(v.pass_through)
		dir_pdf = 1;
	else if(v.medium)
		dir_pdf = v.medium->getPhaseFunction()->scatterPDF(pos, -v.dirs[i], v.dirs[o], wavelengths[7]);
	else if(v.hit->hit_object)
		dir_pdf =
		    v.hit->hit_object->scatterPDF(context, *v.hit, v.dirs[o], v.dirs[i], wavelengths[7], delta, toward_eye);
	else
		dir_pdf = 1;

	// Converts a density over solid angle to one over area at the next vertex. A facing cosine of
	// 0.5, a density of 0.4 and a distance of 2 give 0.5 * 0.4 / 4 = 0.05.
	double pdf = next.cosines[i] * dir_pdf / ((double)v.edge_length[o] * v.edge_length[o]);
	if(const Medium* em = v.edge_medium[o])
	{
		// Ending at a medium vertex needs the density of scattering at that distance; ending at a
		// surface needs the probability of getting there without scattering.
		if(next.medium)
			pdf *= em->distancePDF(context, pos, v.dirs[o], wavelengths, v.edge_length[o], -666.0f);
		else
			pdf *= em->segmentProbabilityNotScattered(context, pos, v.dirs[o], wavelengths, v.edge_length[o]);
	}

	// Callers turn this off for the lens, where the walk plays no roulette. Crossed surfaces are
	// skipped for the same reason.
	if(include_continuation && !v.pass_through)
	{
		float q;
		if(v.medium)
			q = mediumSamplingAlbedo(context, pos, *v.medium, wavelengths);
		else
			q = (float)(maxOf(v.bsdfs) * v.cosines[o] / dir_pdf);
		q = clamp01(q);
		// Leaving an emitter also requires that the walk did not end on it: a survival of 0.8 with
		// an emission probability of 0.25 gives 0.8 * 0.75 = 0.6.
		if(!v.medium && v.hit->hit_object && v.hit->hit_object->isEmitter())
			q *= 1.0f - v.hit->hit_object->sampleEmissionProb(context, *v.hit);
		pdf *= q;
	}
	return pdf;
}

// Both a and b point away from the vertex, a towards the light and b towards the eye in the joins.
// The phase function takes a direction of travel, hence -b. With neither a medium nor an object
// the result is zero, which the join rejects.
void MultiBidirectionalPathTracer::getBSFDOrPhaseFunc(const RayPathVertex& v, const Vec4f& a, const Vec4f& b,
                                                      const SpectralVector& wavelengths, bool delta, bool adjoint,
                                                      PolarisationVec& out)
{
	if(v.medium)
	{
		SpectralVector ps;
		v.medium->phaseFunctionTimesScatteringCoeff(context, v.hit->hitpos, -b, a, wavelengths, ps);
		out = toWeight(ps);
	}
	else if(v.hit->hit_object)
		v.hit->hit_object->evaluateBSDFOrAdjoint(context, *v.hit, a, b, wavelengths, delta, adjoint, out);
	else
		out.set(0);
}

// Fills in the densities of vertices that have neighbours on both sides. The last vertex of each
// subpath gets only inv_generation_pdf here, because its other densities depend on the vertex it
// is joined to.
void MultiBidirectionalPathTracer::buildOriginalNextVertPDs(const SpectralVector& wavelengths, double time, double p_A)
{
	const Camera& camera = *world.camera_ptr;
	const int ne = (int)eye_verts.size();
	eye_verts[0].pdf_toward_light = camera.lensPosPDF();
	eye_verts[0].inv_generation_pdf = 1.0f / (camera.sensorPDF() * inv_rect_area);
	for(int i = 1; i <= ne - 2; ++i)
	{
		RayPathVertex& v = eye_verts[i];
		// Reciprocal of the density with which this vertex was placed, taken from the previous
		// vertex; the loop therefore has to run outwards from the sensor.
		v.inv_generation_pdf = (float)(1.0 / eye_verts[i - 1].pdf_toward_light);
		v.pdf_toward_light = nextVertAreaPDF(v, eye_verts[i + 1], wavelengths, i > 1, v.sampled_delta, false);
		v.pdf_toward_eye = nextVertAreaPDF(v, eye_verts[i - 1], wavelengths, true, v.sampled_delta, true);
	}
	if(ne >= 2)
		eye_verts[ne - 1].inv_generation_pdf = (float)(1.0 / eye_verts[ne - 2].pdf_toward_light);

	const int nl = (int)light_verts.size();
	if(nl == 0)
		return;
	RayPathVertex& l0 = light_verts[0];
	l0.inv_generation_pdf = (float)(1.0 / p_A);
	if(nl >= 2)
	{
		const FullHitInfo& lh = *l0.hit;
		// The first light vertex has no scattering, so its direction density is that of emission
		// and no survival probability applies.
		const double pw = lh.hit_object->exitDirectionPDF(lh.hitpos, lh.hit_info, lh.original_geometric_normal,
		                                                  l0.dirs[0], true, time);
		double fm = 1;
		if(const Medium* em = l0.edge_medium[0])
			fm = light_verts[1].medium
			         ? em->distancePDF(context, lh.hitpos, l0.dirs[0], wavelengths, l0.edge_length[0], -666.0f)
			         : em->segmentProbabilityNotScattered(context, lh.hitpos, l0.dirs[0], wavelengths,
			                                              l0.edge_length[0]);
		l0.pdf_toward_eye = pw * light_verts[1].cosines[1] / ((double)l0.edge_length[0] * l0.edge_length[0]) * fm;
	}
	for(int i = 1; i <= nl - 2; ++i)
	{
		RayPathVertex& v = light_verts[i];
		v.inv_generation_pdf = (float)(1.0 / light_verts[i - 1].pdf_toward_eye);
		v.pdf_toward_eye = nextVertAreaPDF(v, light_verts[i + 1], wavelengths, true, v.sampled_delta, true);
		v.pdf_toward_light = nextVertAreaPDF(v, light_verts[i - 1], wavelengths, true, v.sampled_delta, false);
	}
	if(nl >= 2)
		light_verts[nl - 1].inv_generation_pdf = (float)(1.0 / light_verts[nl - 2].pdf_toward_eye);
}

// Medium in which a joining edge leaves v. For a surface with an interior medium it depends on the
// side the edge leaves from; a surface without one has the same medium on both sides, so the
// subpath's own side (own_side) gives the answer.
const Medium* MultiBidirectionalPathTracer::endMedium(const RayPathVertex& v, const Vec4f& outgoing, int own_side) const
{
	if(v.medium)
		return v.medium;
	const Object* obj = v.hit->hit_object;
	if(obj && obj->isEmitter())
		return obj->highestPrecedenceContainingMedium();
	const Medium* I = v.material ? v.material->getInteriorMedium() : nullptr;
	if(I)
		return dot(outgoing, v.hit->original_geometric_normal) > 0 ? v.hit->exterior_medium : I;
	return v.edge_medium[own_side];
}

// Assembles the path for s eye and t light vertices and computes its contribution before
// weighting. False means that the strategy adds nothing, and the outputs are then not to be used.
bool MultiBidirectionalPathTracer::elementaryPathUnweightedContribution(
    int s, int t, const SpectralVector& wavelengths, double time, int light_layer, const Vec2<double>& film_pos,
    const PolarisationVec& eye_diffraction_weights, const Vec2<float>& diffraction_sample, double camera_weight,
    PolarisationVec& c, int& layer_out, Vec2<double>& film_pos_out, Vec4f& sensor_pos_out, Vec4f& sensor_dir_out,
    bool& single)
{
	if(eye_verts[s - 1].pass_through)
		return false;
	const int n = s + t;
	// n includes sensor and lens, so paths of up to 4 vertices, with at most one scattering vertex
	// between lens and light, count as direct.
	if((n <= 4 && illumination_type == PathSampler::ILLUMINATION_INDIRECT) ||
	   (n > 4 && illumination_type == PathSampler::ILLUMINATION_DIRECT))
		return false;
	layer_out = -1;

	elementary_path.clear();
	for(int i = 0; i < s - 1; ++i)
		elementary_path.push_back(&eye_verts[i]);
	// The ends are copied because joining rewrites their directions, BSDFs and densities, while
	// the stored vertices are used again for other values of s and t. For s = 3, t = 2 the list is
	// eye 0, eye 1, copy of eye 2, copy of light 1, light 0.
	eye_end_copy = eye_verts[s - 1];
	eye_end_copy.sampled_delta = false;
	elementary_path.push_back(&eye_end_copy);
	if(t > 0)
	{
		light_end_copy = light_verts[t - 1];
		light_end_copy.pass_through = false;
		elementary_path.push_back(&light_end_copy);
		for(int i = t - 2; i >= 0; --i)
			elementary_path.push_back(&light_verts[i]);
	}
	film_pos_out = film_pos;
	sensor_pos_out = eye_verts[0].hit->hitpos;
	sensor_dir_out = eye_verts[0].dirs[1];
	// Only a dispersive refraction leaves one wavelength, and the strategy uses the directions sampled at
	// eye vertices up to s - 2 and light vertices up to t - 2 (the ends are joined, not sampled).
	single = eye_verts[s - 2].single_wavelength;

	RayPathVertex& E = eye_end_copy;
	const Camera& camera = *world.camera_ptr;

	if(t == 0)
	{
		const Object* obj = E.hit->hit_object;
		if(E.medium || !obj || !obj->isEmitter())
			return false;
		SpectralVector Le;
		unsigned int layer = 0;
		obj->getEmittedSpectralRadiance(context, *E.hit, E.dirs[0], wavelengths, time, Le, layer);
		layer_out = (int)layer;
		c = E.subpath_C * Le * eye_diffraction_weights;
		// Density with which the light side would have generated the previous eye vertex from this
		// emitter point. This strategy does not use it, but the weight needs it for the competing
		// ones.
		const double pw = obj->exitDirectionPDF(E.hit->hitpos, E.hit->hit_info, E.hit->original_geometric_normal,
		                                        E.dirs[0], true, time);
		double fm = 1;
		if(const Medium* em = E.edge_medium[0])
			fm = eye_verts[s - 2].medium
			         ? em->distancePDF(context, E.hit->hitpos, E.dirs[0], wavelengths, E.edge_length[0], -666.0f)
			         : em->segmentProbabilityNotScattered(context, E.hit->hitpos, E.dirs[0], wavelengths,
			                                              E.edge_length[0]);
		E.pdf_toward_eye = pw * eye_verts[s - 2].cosines[1] / ((double)E.edge_length[0] * E.edge_length[0]) * fm;
	}
	else
	{
		RayPathVertex& Lv = light_end_copy;
		if(light_verts[t - 1].pass_through)
			return false;
		const Material* emat = E.medium ? nullptr : E.material;
		// A purely delta material has no value for a joining direction. The lens (s = 2) is
		// exempt, as the camera handles it below.
		if(emat && emat->onlyDeltaScattering() && s != 2)
			return false;
		const Material* lmat = Lv.medium ? nullptr : Lv.material;
		if(lmat && lmat->onlyDeltaScattering())
			return false;

		const Vec4f& ep = E.hit->hitpos;
		const Vec4f& lp = Lv.hit->hitpos;
		const Vec4f diff(lp.x - ep.x, lp.y - ep.y, lp.z - ep.z, 0);
		const float d2 = diff.length2();
		const float d = std::sqrt(d2);
		const Vec4f omega = diff / d;
		const float cE = E.medium ? 1.0f : std::fabs(dot(omega, E.hit->geometric_normal));
		const float cL = Lv.medium ? 1.0f : std::fabs(dot(omega, Lv.hit->geometric_normal));
		// The negated test also rejects NaN, which coincident surface points produce through 0 / 0
		// in omega.
		if(!(cE * cL > 0))
			return false;
		E.cosines[1] = cE;
		E.dirs[1] = omega;
		E.edge_length[1] = d;
		Lv.cosines[0] = cL;
		Lv.dirs[0] = -omega;
		Lv.edge_length[0] = d;

		const Medium* me = endMedium(E, E.dirs[1], 0);
		const Medium* ml = endMedium(Lv, Lv.dirs[0], 1);
		// The edge must lie in one known medium as seen from both ends; if they disagree, no
		// single transmittance applies to it.
		if(!me || me != ml)
			return false;
		E.edge_medium[1] = me;
		Lv.edge_medium[0] = me;
		E.sampled_delta = false;
		Lv.sampled_delta = false;

		getBSFDOrPhaseFunc(E, omega, E.dirs[0], wavelengths, false, false, E.bsdfs);
		if(allZero(E.bsdfs))
			return false;
		if(t == 1)
		{
			if(!(dot(-omega, Lv.hit->original_geometric_normal) > 0))
				return false;
			Lv.bsdfs.set(1);
		}
		else
		{
			// As at the eye end, the first direction faces the light and the second the eye, so
			// both BSDFs are evaluated for light travelling the same way.
			getBSFDOrPhaseFunc(Lv, Lv.dirs[1], -omega, wavelengths, false, false, Lv.bsdfs);
			if(allZero(Lv.bsdfs))
				return false;
		}

		if(s == 2)
		{
			// A light path joined to the lens: lands where the lens focuses it.
			Vec4f arrive = -omega;
			PolarisationVec retained = PolarisationVec::filled(1.0f);
			if(settings.aperture_diffraction && !settings.post_process_diffraction)
			{
				SpectralVector factors;
				const Vec3<double> dd = camera.diffractRay(
				    diffraction_sample, Vec3<double>(arrive.x, arrive.y, arrive.z), wavelengths, -1.0, time, factors);
				arrive = Vec4f((float)dd.x, (float)dd.y, (float)dd.z, 0);
				retained = toWeight(factors);
			}
			bool hits_sensor = false;
			Vec4f sensor_cs, sensor_ws;
			camera.sensorPosForLensIncidentRay(ep, arrive, time, hits_sensor, sensor_cs, sensor_ws);
			if(!hits_sensor)
				return false;
			// Upper bounds are exclusive, so a point on the border between two adjoining regions
			// is counted in one of them only.
			const Vec2<double> im = camera.imCoordsForSensorPos(sensor_cs, time);
			if(!(render_rect.min.x <= im.x && im.x < render_rect.max.x && render_rect.min.y <= im.y &&
			     im.y < render_rect.max.y))
				return false;
			film_pos_out = im;
			sensor_pos_out = sensor_ws;
			sensor_dir_out = normalise(Vec4f(ep.x - sensor_ws.x, ep.y - sensor_ws.y, ep.z - sensor_ws.z, 0));
			const float cf = dot(sensor_dir_out, camera.getForwardsDirF(time));
			// The sensor point follows from the light path instead of being sampled, so the stored
			// eye throughput does not apply; the lens density is the only camera-side density
			// divided out.
			c.set((float)(camera_weight * cf / camera.lensPosPDF()));
			c *= retained;
		}
		else
			c = E.subpath_C * eye_diffraction_weights;

		Ray ray;
		float length = 0;
		makeJoinRay(ep, E.hit->geometric_normal, E.hit->spawn_offset, lp, Lv.hit->geometric_normal,
		            Lv.hit->spawn_offset, ray, length);
		SpectralVector V;
		world.getTransmittanceAlongEdge(ray, length, context, time, Lv.hit->hit_object,
		                                Lv.hit->hit_object ? Lv.hit->hit_info.sub_elem_index : 0xFFFFFFFF, wavelengths,
		                                true, V);
		const float vmax = maxOf(V);
		if(vmax > 1)
			conPrint("ERROR: transmittance.maxVal(): " + floatToString(vmax));
		if(!(vmax > 0))
			return false;
		c *= V;
		if(me)
		{
			SpectralVector T;
			me->segmentTransmittance(context, ep, omega, d, wavelengths, T);
			c *= T;
		}
		// Drops blocked or negligible joins before the densities are computed. NaN fails the
		// comparison and is dropped as well.
		if(single ? !(c[7] >= 1e-30f) : !(maxOf(c) >= 1e-30f))
			return false;

		// Needs the joined directions, cosines, lengths, media and BSDFs written above, so it
		// cannot move up. The lens plays no roulette, hence s > 2.
		E.pdf_toward_light = nextVertAreaPDF(E, Lv, wavelengths, s > 2, false, false);
		E.pdf_toward_eye = nextVertAreaPDF(E, eye_verts[s - 2], wavelengths, true, false, true);

		if(t == 1)
		{
			const FullHitInfo& lh = *Lv.hit;
			const double pw = lh.hit_object->exitDirectionPDF(lh.hitpos, lh.hit_info, lh.original_geometric_normal,
			                                                  Lv.dirs[0], true, time);
			double fm = 1;
			if(me)
				fm = E.medium ? me->distancePDF(context, lh.hitpos, Lv.dirs[0], wavelengths, d, -666.0f)
				              : me->segmentProbabilityNotScattered(context, lh.hitpos, Lv.dirs[0], wavelengths, d);
			Lv.pdf_toward_eye = pw * E.cosines[1] / (double)d2 * fm;
			SpectralVector Le;
			unsigned int layer = 0;
			// The sampled exit direction is not used when t = 1, so radiance and layer are
			// evaluated again for the joining direction.
			lh.hit_object->getEmittedSpectralRadiance(context, lh, -omega, wavelengths, time, Le, layer);
			layer_out = (int)layer;
			c *= light_verts[0].subpath_C;
			c *= Le;
		}
		else
		{
			single = single || light_verts[t - 2].single_wavelength;
			Lv.pdf_toward_eye = nextVertAreaPDF(Lv, E, wavelengths, true, false, true);
			Lv.pdf_toward_light = nextVertAreaPDF(Lv, light_verts[t - 2], wavelengths, true, false, false);
			c *= Lv.subpath_C;
			layer_out = light_layer;
		}
		c *= E.bsdfs;
		c *= Lv.bsdfs;
		// Geometry term of the joining edge: cosines 0.5 and 0.8 at a squared distance of 4 give
		// 0.1.
		c *= cE * cL / d2;
	}

	const float test = single ? c[7] : maxOf(c);
	if(!std::isfinite(test) || !(test >= 1e-30f))
		return false;
	// One bad lane would spoil the sum shared with other strategies, so the whole contribution is
	// refused.
	for(int k = 0; k < 8; ++k)
		if(!std::isfinite(c[k]))
			return false;
	return true;
}

// Power heuristic with exponent 2: the weight is 1 over the sum of squared density ratios of the
// possible strategies to the one used. The one used has ratio 1. A single rival of equal density
// gives 1 / 2, and one three times as dense gives 1 / (1 + 9) = 0.1.
float MultiBidirectionalPathTracer::getContributionWeight(double time, const Vec4f& sensor_pos, const Vec4f& sensor_dir,
                                                          int s)
{
	qz::Vector<RayPathVertex*, 16>& path = elementary_path;
	const int n = (int)path.size();
	const Camera& camera = *world.camera_ptr;
	const Vec4f& p1 = path[1]->hit->hitpos;
	const Vec4f sd(p1.x - sensor_pos.x, p1.y - sensor_pos.y, p1.z - sensor_pos.z, 0);
	const double cos_factor = dot(sensor_dir, camera.getForwardsDirF(time)) / (double)sd.length2();
	// For s = 2 the sensor point was not sampled, so its inverse density is the reciprocal of the
	// sensor-to-lens factor above. That makes the first term of the sum equal to 1 for this
	// strategy.
	const double e = s == 2 ? 1.0 / cos_factor : (double)path[0]->inv_generation_pdf;
	const double g = path[1]->inv_generation_pdf;

	path[0]->eye_pdf_ratio =
	    camera.sensorPDF() / ((render_rect.max.x - render_rect.min.x) * (render_rect.max.y - render_rect.min.y)) * e;
	// Running product, from the sensor outwards, of the eye-side density of each vertex over the
	// density it was generated with. It stays at 1 along the part the eye subpath really sampled.
	for(int k = 1; k < n; ++k)
		path[k]->eye_pdf_ratio = path[k - 1]->eye_pdf_ratio * path[k - 1]->pdf_toward_light *
		                         (k == 1 ? g : (double)path[k]->inv_generation_pdf);
	const RayPathVertex& last = *path[n - 1];
	path[n - 1]->light_pdf_ratio =
	    (float)(world.luminaireSurfacePDF(*last.hit->hit_object, last.hit->hit_info, last.hit->hitpos, time) *
	            last.inv_generation_pdf);
	// The same product from the light side, where vertices taken from the light subpath keep a
	// ratio of 1. It runs backwards because each entry builds on the one nearer the light.
	for(int k = n - 2; k >= 1; --k)
		path[k]->light_pdf_ratio =
		    path[k + 1]->light_pdf_ratio * path[k + 1]->pdf_toward_eye * path[k]->inv_generation_pdf;

	float S = 0;
	if(n > 2 && !path[2]->sampled_delta)
	{
		const float r = (float)(cos_factor * camera.lensPosPDF() * e * g * path[2]->light_pdf_ratio);
		S += r * r;
	}
	for(int i = 2; i <= n - 2; ++i)
		if(!path[i]->sampled_delta && !path[i + 1]->sampled_delta)
		{
			const float r = (float)(path[i]->eye_pdf_ratio * path[i + 1]->light_pdf_ratio);
			S += r * r;
		}
	// The strategy without light vertices needs no join and is counted for each path.
	const float r = (float)path[n - 1]->eye_pdf_ratio;
	S += r * r;
	return 1.0f / S;
}
