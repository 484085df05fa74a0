#pragma once

#include "lang/shaders/ShaderProgram.h"
#include "materials/VolumeParameter.h"

// Spectral values in a medium from the shader's colour eval(vec3 position) vec3, as reflectance.
class ShaderVolumeParameter final : public VolumeParameter
{
public:
	// Throws Tavrin::Exception with the compiler's message.
	ShaderVolumeParameter(const std::string& program, const std::string& library_dir, bool wavelength_dependent);

	void eval(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
	          SpectralVector& out) const override;
	bool isNearlyUniform() const override { return !wavelength_dependent; }
	bool isHomogeneous() const override { return false; }

private:
	std::unique_ptr<ShaderProgram> program;
	bool wavelength_dependent;
};
