#pragma once

#include "spectral/SpectralVector.h"
#include "utils/RefCounted.h"
#include "utils/Vec4f.h"

class ThreadContext;
class FullHitInfo;
class Material;
class MaterialBinding;

// Eight spectral values a material reads at a surface hit (albedo, emission), one per path wavelength.
// dir_a and dir_b are the scattering event's directions as the calling material passes them. Immutable,
// shared through Reference, evaluated concurrently.
class SpectrumMatParameter : public RefCounted
{
public:
	~SpectrumMatParameter() override {}

	virtual void eval(ThreadContext& context, const FullHitInfo& hit, const Material& material,
	                  const MaterialBinding& binding, const Vec4f& dir_a, const Vec4f& dir_b,
	                  const SpectralVector& wavelengths, SpectralVector& out) const = 0;
	virtual bool isZero() const = 0;
	// An upper estimate of the value's luminance (used to bound emission).
	virtual float luminance() const = 0;
	virtual bool isTextureUsedDirectly(unsigned int texture_index) const = 0;
};
