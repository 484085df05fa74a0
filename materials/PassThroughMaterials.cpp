/*
 * Implements three materials that have no reflection of their own. The null surface and the exit
 * portal send a ray on in its arrival direction as a delta event, while the lens gives a value but
 * refuses to be sampled. The portal also emits: it looks up the background by tracing the
 * environment sphere and asking the background material for its radiance at that hit. None of them
 * has bump, and the null surface and lens emit nothing.
 */
#include "geometry/FullHitInfo.h"
#include "geometry/Ray.h"
#include "materials/ExitPortalEnvironment.h"
#include "materials/ExitPortalMaterial.h"
#include "materials/LensMaterial.h"
#include "materials/NullMaterial.h"
#include "utils/ConPrint.h"

#include <cmath>

namespace
{
void zeroBump(float& height, float& d_du, float& d_dv)
{
	height = d_du = d_dv = 0;
}
} // namespace

NullMaterial::NullMaterial()
    : Material(std::vector<TextureUnit*>(), 0)
{
}

void NullMaterial::evaluateBSDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f& l,
                                const Vec4f&, const SpectralVector&, bool delta, PolarisationVec& result) const
{
	// The inverse cosine cancels the cosine factor of the light transport, so crossing the surface
	// loses nothing: |l.Ng| = 0.25 gives 4, and 4 * 0.25 = 1. The viewer direction is not checked
	// against l.
	result.set(delta ? 1.0f / std::fabs(dot(l, hit.geometric_normal)) : 0.0f);
}

bool NullMaterial::scatterSingleFreq(ThreadContext&, const float*, unsigned int, const FullHitInfo&,
                                     const MaterialBinding&, float, const Vec4f& arrival_dir, bool, bool& delta_out,
                                     Vec4f& sampled_dir_out) const
{
	delta_out = true;
	// arrival_dir is the direction of travel, so it is passed on without a sign change.
	sampled_dir_out = arrival_dir;
	return true;
}

void NullMaterial::evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&,
                                float& height, float& d_du, float& d_dv) const
{
	zeroBump(height, d_du, d_dv);
}

void NullMaterial::getEmittedSpectralRadiance(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&,
                                              const SpectralVector&, SpectralVector& radiance_out,
                                              unsigned int& layer_out) const
{
	radiance_out.set(0.0f);
	layer_out = 0;
}

// world is borrowed and may be null, in which case the portal emits black; the binding is created
// here and owned.
ExitPortalMaterial::ExitPortalMaterial(const ExitPortalEnvironment* world_)
    : Material(std::vector<TextureUnit*>(), 0)
    , world(world_)
{
	// No counted back reference to the portal: it would keep the portal alive. Background materials read
	// only the UV-set index of their texture unit 0 from it.
	binding = new MaterialBinding(Reference<Material>());
	binding->uv_set_indices.push_back(0);
}

ExitPortalMaterial::~ExitPortalMaterial()
{
	// Frees only the binding; world belongs to someone else.
	delete binding;
}

bool ExitPortalMaterial::scatterSingleFreq(ThreadContext&, const float*, unsigned int, const FullHitInfo&,
                                           const MaterialBinding&, float, const Vec4f& arrival_dir, bool,
                                           bool& delta_out, Vec4f& sampled_dir_out) const
{
	delta_out = true;
	sampled_dir_out = arrival_dir;
	return true;
}

void ExitPortalMaterial::evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&,
                                      float& height, float& d_du, float& d_dv) const
{
	zeroBump(height, d_du, d_dv);
}

void ExitPortalMaterial::getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit,
                                                    const MaterialBinding&, const Vec4f& dir,
                                                    const SpectralVector& wavelengths, SpectralVector& radiance_out,
                                                    unsigned int& layer_out) const
{
	// Without a world, a background material or an environment sphere there is nothing to look up,
	// so the radiance is zero.
	const Material* background = world ? world->getBackgroundMaterial() : nullptr;
	if(!background || !world->getEnvSphereObject())
	{
		radiance_out.set(0.0f);
		return;
	}
	const double time = -666;
	Ray ray;
	// The ray starts at the origin and not at the portal hit, so the background found depends on
	// direction alone and shows no parallax across the portal.
	ray.start_pos = Vec4f(0, 0, 0, 1);
	// dir points away from the surface towards the viewer; the lookup has to go the other way,
	// onward through the portal.
	ray.unit_dir = -dir;
	ray.min_t = 1.99999995e-05f;
	for(int i = 0; i < 4; ++i)
		ray.recip_unit_dir[i] = std::min(1.0f / ray.unit_dir[i], 1e26f);
	HitInfo env_hit;
	const float dist = world->traceEnvSphere(ray, 3.40282347e+38f, time, context, env_hit);
	// A negative distance means the sphere was missed.
	if(dist < 0)
	{
		radiance_out.set(0.0f);
		return;
	}
	FullHitInfo env;
	Vec4f n1, n2, n3;
	// Takes the same time and ray direction as the trace, so the normals belong to the hit just
	// found.
	world->envSphereNormals(context, env_hit, time, ray.unit_dir, n1, n2, n3);
	env.geometric_normal = n2;
	env.original_geometric_normal = n1;
	env.shading_normal = n3;
	// Takes no argument and works from what env already holds, so the normals have to be filled in
	// first.
	env.setShadingBasisFromNormal();
	env.hit_object = world->getEnvSphereObject();
	// The medium comes from the portal hit, while the position, normals and texture coordinates
	// describe the sphere.
	env.exterior_medium = hit.exterior_medium;
	env.hitpos = ray.start_pos + ray.unit_dir * dist;
	env.hit_info = env_hit;
	env.tex_coords = world->getEnvSphereTexCoords();
	// Uses the portal's own binding rather than the one passed in, and keeps dir unreversed
	// because an emission query expects the direction leaving the surface. The layer is whichever
	// one the background reports.
	background->getEmittedSpectralRadiance(context, env, *binding, dir, wavelengths, radiance_out, layer_out);
}

LensMaterial::LensMaterial(const Medium* interior_medium_)
    : Material(std::vector<TextureUnit*>(), 0)
    , interior_medium(interior_medium_)
{
}

// Gives the inverse cosine whatever the delta flag says, unlike NullMaterial, which returns zero
// for a non-delta query.
void LensMaterial::evaluateBSDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f& l,
                                const Vec4f&, const SpectralVector&, bool, PolarisationVec& result) const
{
	result.set(1.0f / std::fabs(dot(l, hit.geometric_normal)));
}

bool LensMaterial::scatterSingleFreq(ThreadContext&, const float*, unsigned int, const FullHitInfo&,
                                     const MaterialBinding&, float, const Vec4f&, bool, bool&, Vec4f&) const
{
	// Sampling a direction at a lens is a fatal error, so callers have to handle lens surfaces
	// before they reach this call.
	fatalError("LensMaterial::scatterSingleFreq");
}

void LensMaterial::evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&,
                                float& height, float& d_du, float& d_dv) const
{
	zeroBump(height, d_du, d_dv);
}

void LensMaterial::getEmittedSpectralRadiance(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&,
                                              const SpectralVector&, SpectralVector& radiance_out,
                                              unsigned int& layer_out) const
{
	radiance_out.set(0.0f);
	layer_out = 0;
}
