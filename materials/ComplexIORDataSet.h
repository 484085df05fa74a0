#pragma once

#include "spectral/SpectrumGraph.h"
#include "utils/Reference.h"

#include <string>

// A metal's complex refractive index n + ik over 400-700 nm (100 regular values each), resampled at load from
// an n-k text file tabulated over photon energy in eV. Immutable after loading.
class ComplexIORDataSet
{
public:
	ComplexIORDataSet();
	~ComplexIORDataSet();

	// Text file: units (1 = eV only), start eV, end eV, N, then N + 1 pairs n k. Throws ComplexIORDataSetExcep.
	void loadFromNKData(const std::string& path);

	void getNAndKForWavelengths(const SpectralVector& wavelengths, SpectralVector& n_out, SpectralVector& k_out) const
	{
		n->getValues(wavelengths, n_out);
		k->getValues(wavelengths, k_out);
	}
	void getNAndKForWavelength(double wavelength, double& n_out, double& k_out) const;

	Reference<SpectrumGraph> n;
	Reference<SpectrumGraph> k;
};
