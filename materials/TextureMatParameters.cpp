/*
 * Evaluates material parameters that come from a picture: a scalar, a reflectance spectrum, and a
 * displacement height with its two surface derivatives. Each evaluation maps texture_index through
 * the binding to a UV set of the hit's geometry, then asks the material's texture unit at that
 * same index for a value. The scalar and displacement paths sample at the evaluator's UVs, while
 * the spectrum path goes through the unit's generator and turns the colour into reflectance. The
 * displacement constructor caches step sizes and generator derivatives for getPartialDerivs.
 */
#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"
#include "materials/Material.h"
#include "materials/MaterialBinding.h"
#include "materials/TextureDisplaceMatParameter.h"
#include "materials/TextureScalarMatParameter.h"
#include "materials/TextureSpectrumMatParameter.h"
#include "materials/TextureUnit.h"
#include "spectral/Spectral.h"

float TextureScalarMatParameter::eval(ThreadContext&, const FullHitInfo& hit, const Material& material,
                                      const MaterialBinding& binding, const TexCoordEvaluator& tex_coords) const
{
	const unsigned int set = binding.uv_set_indices[texture_index];
	return material.getTextures()[texture_index]->evalScalar(tex_coords.getTexCoords(hit.hit_info, set));
}

void TextureSpectrumMatParameter::eval(ThreadContext&, const FullHitInfo& hit, const Material& material,
                                       const MaterialBinding& binding, const Vec4f&, const Vec4f&,
                                       const SpectralVector& wavelengths, SpectralVector& out) const
{
	const unsigned int set = binding.uv_set_indices[texture_index];
	const Colour3<float> colour = material.getTextures()[texture_index]->evalColour3(hit, (int)set);
	Spectral::spectralReflectance(colour, wavelengths, out);
}

TextureDisplaceMatParameter::TextureDisplaceMatParameter(const std::vector<TextureUnit*>& textures,
                                                         uint32_t texture_index_)
    : texture_index(texture_index_)
{
	// The index must be in range, and the material must later hold this same unit at it, because
	// the steps depend on its picture's size.
	const TextureUnit& unit = *textures[texture_index];
	// Half a texel in UV units: a map 512 wide gives a step of 0.5 / 512 = 1/1024, so the
	// reciprocal is 1024.
	half_step_u = 0.5f / (float)unit.getMap()->getWidth();
	half_step_v = 0.5f / (float)unit.getMap()->getHeight();
	recip_half_step_u = 1.0 / half_step_u;
	recip_half_step_v = 1.0 / half_step_v;
	unit.getGenerator().getPartialDerivs(ds_du, ds_dv, dt_du, dt_dv);
}

float TextureDisplaceMatParameter::eval(ThreadContext&, const HitInfo& hit, const Material& material,
                                        const MaterialBinding& binding, const TexCoordEvaluator& tex_coords) const
{
	const unsigned int set = binding.uv_set_indices[texture_index];
	return material.getTextures()[texture_index]->evalScalar(tex_coords.getTexCoords(hit, set));
}

void TextureDisplaceMatParameter::getPartialDerivs(ThreadContext&, const HitInfo& hit, const Material& material,
                                                   const MaterialBinding& binding, const TexCoordEvaluator& tex_coords,
                                                   float& value_out, float& d1_out, float& d2_out) const
{
	const unsigned int set = binding.uv_set_indices[texture_index];
	float du_da, du_db, dv_da, dv_db;
	tex_coords.getUVPartialDerivs(hit, set, du_da, du_db, dv_da, dv_db);

	const float ds_da = ds_du * du_da + ds_dv * dv_da;
	const float ds_db = ds_du * du_db + ds_dv * dv_db;
	const float dt_da = dt_du * du_da + dt_dv * dv_da;
	const float dt_db = dt_du * du_db + dt_dv * dv_db;

	const Vec2<float> uv = tex_coords.getTexCoords(hit, set);
	const TextureUnit& unit = *material.getTextures()[texture_index];
	// Three lookups give forward differences. h0 equals what eval returns for the same hit, and
	// the slopes include the unit's exponent and a, b, c because evalScalar applies them.
	const float h0 = unit.evalScalar(uv);
	const float hu = unit.evalScalar(Vec2<float>(uv.x + (float)half_step_u, uv.y));
	const float hv = unit.evalScalar(Vec2<float>(uv.x, uv.y + (float)half_step_v));
	const float dh_ds = (float)((double)(hu - h0) * recip_half_step_u);
	const float dh_dt = (float)((double)(hv - h0) * recip_half_step_v);

	value_out = h0;
	d1_out = ds_da * dh_ds + dt_da * dh_dt;
	d2_out = ds_db * dh_ds + dt_db * dh_dt;
}
