#pragma once

#include "spectral/SpectrumGraph.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace SkinTables
{

constexpr int num_entries = 150;

// [0, 1] clamp that keeps NaN.
inline double clampFraction(double f)
{
	return f < 0 ? 0.0 : (f > 1 ? 1.0 : f);
}

// The wavelength of table entry i, as the tables place it.
inline double tableWavelength(int i)
{
	return (double)(float)(400.0 + 300.0 * i / 149.0);
}

// A 150-entry table over 400-700 nm of model(lambda).
template <class F>
std::unique_ptr<SpectrumGraph> tabulate(F model)
{
	float values[num_entries];
	for(int i = 0; i < num_entries; ++i)
		values[i] = (float)model(tableWavelength(i));
	return std::make_unique<SpectrumGraph>(400.f, 700.f, num_entries, values, 1.0);
}

// Scattering of skin tissue per metre before the layer's scale.
inline double scatteringLaw(double wavelength)
{
	return 14.74 * std::pow(wavelength, -0.2199999988079071) + 2.2e11 * std::pow(wavelength, -4.0);
}

} // namespace SkinTables
