#pragma once

#include "spectral/SpectralVector.h"
#include "utils/Colour3.h"

// RGB to reflectance spectrum (Smits' conversion for reflectances): the colour is split into
// white, one of cyan/magenta/yellow and one of red/green/blue, each weighted by a basis curve
// of 10 bins from 380 to 720 nm. Wavelengths outside that range use the end bins.
class Spectral
{
public:
	static float spectralReflectance(const Colour3<float>& rgb, float wavelength);
	static void spectralReflectance(const Colour3<float>& rgb, const SpectralVector& wavelengths,
	                                SpectralVector& values);
	static double spectralReflectance(const Colour3<double>& rgb, double wavelength);

	// Bin 0 to 9 of a wavelength (nm); an exact bin edge goes to the even neighbour.
	static int binForWavelen(double wavelength);
};
