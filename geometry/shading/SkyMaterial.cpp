/*
 * Presents a sky model as an emitting surface that lets rays through unchanged. The scattering
 * methods agree with each other: the sampled direction is the arrival direction, flagged as a
 * delta event, with density 1 for delta and 0 otherwise, while evaluateBSDF contributes nothing.
 * Emission comes from the sky model, whose sun flag also decides the light layer.
 */
#include "geometry/shading/SkyMaterial.h"

#include "geometry/EnvSphereGeometry.h"
#include "geometry/FullHitInfo.h"
#include "geometry/Geometry.h"

SkyMaterial::SkyMaterial(std::unique_ptr<SkyModelInterface> sky_model_, unsigned int sky_layer_,
                         unsigned int sun_layer_)
    : Material(std::vector<TextureUnit*>(), 0)
    , sky_model(std::move(sky_model_))
    , sky_layer(sky_layer_)
    , sun_layer(sun_layer_)
{
}

SkyMaterial::~SkyMaterial() {}

void SkyMaterial::evaluateBSDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&,
                               const SpectralVector&, bool, PolarisationVec& result) const
{
	for(int i = 0; i < 8; ++i)
		result[i] = 0;
}

bool SkyMaterial::scatterSingleFreq(ThreadContext&, const float*, unsigned int, const FullHitInfo&,
                                    const MaterialBinding&, float, const Vec4f& arrival_dir, bool, bool& delta_out,
                                    Vec4f& sampled_dir_out) const
{
	sampled_dir_out = arrival_dir;
	delta_out = true;
	return true;
}

float SkyMaterial::scatterPDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&,
                              float, bool delta, bool) const
{
	// The directions are not compared: the delta flag alone picks the result.
	return delta ? 1.0f : 0.0f;
}

void SkyMaterial::evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&,
                               float& height, float& d_du, float& d_dv) const
{
	height = 0;
	d_du = 0;
	d_dv = 0;
}

void SkyMaterial::getEmittedSpectralRadiance(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&,
                                             const Vec4f& dir, const SpectralVector& wavelengths,
                                             SpectralVector& radiance_out, unsigned int& layer_out) const
{
	// The hit record carries the hit object's geometry as its texture-coordinate source.
	const Geometry* const geometry = dynamic_cast<const Geometry*>(hit.tex_coords);
	// On the environment sphere the hit position, read as a vector from the origin, is the sky
	// direction; w is cleared so that it does not enter the length. Elsewhere, or when the cast
	// gives null, dir points towards the viewer and is reversed.
	const Vec4f sky_dir = (geometry && geometry->isEnvSphereGeometry()) ? normalise(maskWToZero(hit.hitpos)) : -dir;
	bool hit_sun = false;
	sky_model->getSpectralRadiance(sky_dir, wavelengths, radiance_out, hit_sun);
	layer_out = hit_sun ? sun_layer : sky_layer;
}
