#pragma once

#include "spectral/SpectralVector.h"
#include "utils/Colour3.h"

#include <cmath>

// RGB to reflectance spectrum (Smits' conversion for reflectances): the colour is split into
// white, one of cyan/magenta/yellow and one of red/green/blue, each weighted by a basis curve
// of 10 bins from 380 to 720 nm. Wavelengths outside that range use the end bins.
class Spectral
{
public:
	static constexpr int NUM_BINS = 10;

	static float spectralReflectance(const Colour3<float>& rgb, float wavelength);
	static void spectralReflectance(const Colour3<float>& rgb, const SpectralVector& wavelengths,
	                                SpectralVector& values);
	static double spectralReflectance(const Colour3<double>& rgb, double wavelength);

	// The single-precision spectrum of a colour in each of the NUM_BINS bins: the float
	// spectralReflectance of a wavelength w is bins_out[binForWavelen(w)], to the bit.
	static void reflectanceBins(const Colour3<float>& rgb, float bins_out[NUM_BINS]);

	// Bin 0 to 9 of a wavelength (nm); an exact bin edge goes to the even neighbour.
	static int binForWavelen(double wavelength)
	{
		const double k = std::nearbyint((wavelength - 380.0) * 0.029411764705882353 - 0.5);
		if(!(k > 0.0)) // below range, or NaN
			return 0;
		return k >= NUM_BINS - 1 ? NUM_BINS - 1 : (int)k;
	}
};
