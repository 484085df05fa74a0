#pragma once

#include "lang/shaders/ShaderProgram.h"
#include "materials/SpectrumMatParameter.h"

// Spectral values from the shader: eval(real wavelength, vec3 hitpos) real once per wavelength when the
// shader defines it, else the colour eval(vec3 hitpos) vec3 as reflectance.
class ShaderSpectrumMatParameter final : public SpectrumMatParameter
{
public:
	// Throws SpectrumMatParameterExcep with the compiler's message.
	ShaderSpectrumMatParameter(const std::string& shader, const std::string& library_dir);

	void eval(ThreadContext& context, const FullHitInfo& hit, const Material& material, const MaterialBinding& binding,
	          const Vec4f& dir_a, const Vec4f& dir_b, const SpectralVector& wavelengths,
	          SpectralVector& out) const override;
	bool isZero() const override { return false; }
	// No estimate: only base emission is asked, and materials accept only constant base emission.
	float luminance() const override { return 0; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	std::unique_ptr<ShaderProgram> program;
	bool per_wavelength;
};
