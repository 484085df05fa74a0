#pragma once

#include "lang/shaders/ShaderProgram.h"
#include "materials/DisplaceMatParameter.h"

// A height from the shader function eval() real, which reads texture coordinates and textures through the
// host functions. Derivatives by forward differences of the UV coordinates along the surface's parameter
// directions (step 1e-3).
class ShaderDisplaceMatParameter final : public DisplaceMatParameter
{
public:
	// Throws DisplaceMatParameterExcep with the compiler's message.
	ShaderDisplaceMatParameter(const std::string& shader, const std::string& library_dir);

	float eval(ThreadContext& context, const HitInfo& hit, const Material& material, const MaterialBinding& binding,
	           const TexCoordEvaluator& tex_coords) const override;
	void getPartialDerivs(ThreadContext& context, const HitInfo& hit, const Material& material,
	                      const MaterialBinding& binding, const TexCoordEvaluator& tex_coords, float& value_out,
	                      float& d1_out, float& d2_out) const override;
	bool isZero() const override { return false; }
	bool isConstant() const override { return false; }
	float constantEval() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	std::unique_ptr<ShaderProgram> program;
};
