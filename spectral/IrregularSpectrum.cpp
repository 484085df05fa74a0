/*
 * Looks up a value by binary search over the stored pairs and blends the two neighbours; the
 * eight-wavelength form repeats this per entry.
 */
#include "spectral/IrregularSpectrum.h"

#include <algorithm>

IrregularSpectrum::IrregularSpectrum() = default;

IrregularSpectrum::IrregularSpectrum(const double* wavelengths, const double* values, int n)
{
	for(int k = 0; k < n; ++k)
		pairs.emplace_back(static_cast<float>(wavelengths[k]), static_cast<float>(values[k]));
}

float IrregularSpectrum::getValueForWavelen(float w) const
{
	const auto it = std::lower_bound(pairs.begin(), pairs.end(), w,
	                                 [](const std::pair<float, float>& p, float x) { return p.first < x; });
	// A wavelength equal to the first pair's lands on begin and gives 0, while one equal to the
	// last pair's gives that pair's value.
	if(it == pairs.end() || it == pairs.begin())
		return 0.f;
	const auto& [w0, v0] = *(it - 1);
	const auto& [w1, v1] = *it;
	// In ascending pairs w0 < w <= w1, so the divisor is positive even with duplicates. Pairs
	// (400, 1) and (500, 3) give 1.5 at 425.
	return v0 + (v1 - v0) * (w - w0) / (w1 - w0);
}

void IrregularSpectrum::getValues(const SpectralVector& wavelengths, SpectralVector& out) const
{
	for(int i = 0; i < 8; ++i)
		out[i] = getValueForWavelen(wavelengths[i]);
}

void IrregularSpectrum::scale(float factor)
{
	for(auto& p : pairs)
		p.second *= factor;
}
