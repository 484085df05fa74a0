#pragma once

#include "lang/shaders/ShaderProgram.h"
#include "materials/ScalarMatParameter.h"

// A scalar computed by the shader function eval(vec3 hitpos) real at the world-space hit position.
class ShaderScalarMatParameter final : public ScalarMatParameter
{
public:
	// Throws ScalarMatParameterExcep with the compiler's message.
	ShaderScalarMatParameter(const std::string& shader, const std::string& library_dir);

	float eval(ThreadContext& context, const FullHitInfo& hit, const Material& material, const MaterialBinding& binding,
	           const TexCoordEvaluator& tex_coords) const override;
	bool isZero() const override { return false; }
	bool isConstant() const override { return false; }
	float constantEval() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	std::unique_ptr<ShaderProgram> program;
};
