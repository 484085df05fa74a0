#pragma once

#include "spectral/SpectralArray.h"

// The 8 per-wavelength weights of a path (throughput, BSDF values), in wavelength order.
struct PolarisationVec final : public SpectralArray<PolarisationVec>
{
};

static_assert(sizeof(PolarisationVec) == 32 && alignof(PolarisationVec) == 16);
