#pragma once

#include "spectral/SpectralArray.h"

// The 8 wavelengths of one path sample in nanometres, or 8 spectral values (reflectance,
// radiance, refractive index...) at those wavelengths. Element 7 is the wavelength that
// survives a dispersive event. A value vector means something only with its wavelength vector.
struct SpectralVector final : public SpectralArray<SpectralVector>
{
};

static_assert(sizeof(SpectralVector) == 32 && alignof(SpectralVector) == 16);
