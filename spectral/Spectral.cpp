/*
 * Turns an RGB colour into reflectance by mixing tabulated curves. Each public function picks a
 * bin, from a wavelength or by looping over the bins, and passes it to decompose, which chooses
 * three curves and hands weight and curve value to the caller's lambda. The lambda does the
 * summing, so it sets the precision, together with the choice between the double table and its
 * float copy. Nothing is interpolated between bins and results are not clamped.
 */
#include "spectral/Spectral.h"

#include <cmath>

namespace
{
constexpr int num_bins = 10;

// Element k of each curve is its value in bin k. Some red and cyan entries exceed 1, so a
// reflectance can too: pure red (1, 0, 0) gives 1.0149 in bins 7 to 9.
struct BasisCurves
{
	double white[num_bins] = {1.0, 1.0, 0.9999, 0.9993, 0.9992, 0.9998, 1.0, 1.0, 1.0, 1.0};
	double cyan[num_bins] = {0.971, 0.9426, 1.0007, 1.0007, 1.0007, 1.0007, 0.1564, 0.0, 0.0, 0.0};
	double magenta[num_bins] = {1.0, 1.0, 0.9685, 0.2229, 0.0, 0.0458, 0.8369, 1.0, 1.0, 0.9959};
	double yellow[num_bins] = {0.0001, 0.0, 0.1088, 0.6651, 1.0, 1.0, 0.9996, 0.9586, 0.9685, 0.984};
	double red[num_bins] = {0.1012, 0.0515, 0.0, 0.0, 0.0, 0.0, 0.8325, 1.0149, 1.0149, 1.0149};
	double green[num_bins] = {0.0, 0.0, 0.0273, 0.7937, 1.0, 0.9418, 0.1719, 0.0, 0.0, 0.0025};
	double blue[num_bins] = {1.0, 1.0, 0.8916, 0.3323, 0.0, 0.0, 0.0003, 0.0369, 0.0483, 0.0496};
};
const BasisCurves basis;

// The curves narrowed once at start-up, which lets the vector and bin versions work in float
// throughout.
struct FloatBasisCurves
{
	float white[num_bins], cyan[num_bins], magenta[num_bins], yellow[num_bins], red[num_bins], green[num_bins],
	    blue[num_bins];
	FloatBasisCurves()
	{
		for(int k = 0; k < num_bins; ++k)
		{
			white[k] = (float)basis.white[k];
			cyan[k] = (float)basis.cyan[k];
			magenta[k] = (float)basis.magenta[k];
			yellow[k] = (float)basis.yellow[k];
			red[k] = (float)basis.red[k];
			green[k] = (float)basis.green[k];
			blue[k] = (float)basis.blue[k];
		}
	}
};
const FloatBasisCurves basis_f;

// Accumulates the three weighted curves of one colour, from the smallest component up. Acc
// decides the precision: it receives each term's weight and curve value in turn.
template <class T, class Curves, class Acc>
void decompose(T r, T g, T b, int k, const Curves& c, Acc&& add)
{
	// The smallest component weights white, the gap to the middle one weights the secondary
	// colour, and the gap to the largest weights the primary. (0.2, 0.5, 0.9) gives white 0.2,
	// cyan 0.3 and blue 0.4, which add up to the largest component. Weights are therefore not
	// negative unless the smallest component is. Equal components may take either side of a test,
	// since the differing terms then have weight 0.
	if(r <= g && r <= b)
	{
		add(r, c.white[k]);
		if(g <= b)
		{
			add(g - r, c.cyan[k]);
			add(b - g, c.blue[k]);
		}
		else
		{
			add(b - r, c.cyan[k]);
			add(g - b, c.green[k]);
		}
	}
	else if(g <= b)
	{
		add(g, c.white[k]);
		if(r <= b)
		{
			add(r - g, c.magenta[k]);
			add(b - r, c.blue[k]);
		}
		else
		{
			add(b - g, c.magenta[k]);
			add(r - b, c.red[k]);
		}
	}
	else
	{
		// Here b is strictly below both r and g, as the tests above took every tie.
		add(b, c.white[k]);
		if(r <= g)
		{
			add(r - b, c.yellow[k]);
			add(g - r, c.green[k]);
		}
		else
		{
			add(g - b, c.yellow[k]);
			add(r - g, c.red[k]);
		}
	}
}
} // namespace

float Spectral::spectralReflectance(const Colour3<float>& rgb, float wavelength)
{
	float sum = 0;
	// Uses the double curves and rounds the running sum to float after each term, unlike the
	// vector version. For 600 nm the bin is 220 / 34 - 0.5 = 5.97, rounded to 6.
	decompose(rgb.r, rgb.g, rgb.b, binForWavelen(wavelength), basis,
	          [&](float weight, double curve) { sum = (float)((double)sum + (double)weight * curve); });
	return sum;
}

void Spectral::spectralReflectance(const Colour3<float>& rgb, const SpectralVector& wavelengths, SpectralVector& values)
{
	for(int i = 0; i < 8; ++i)
	{
		float sum = 0;
		decompose(rgb.r, rgb.g, rgb.b, binForWavelen(wavelengths[i]), basis_f,
		          [&](float weight, float curve) { sum += weight * curve; });
		values[i] = sum;
	}
}

void Spectral::reflectanceBins(const Colour3<float>& rgb, float bins_out[NUM_BINS])
{
	// The header sizes the caller's array and this file sizes the curves; the loop is valid for
	// both only while the counts agree.
	static_assert(NUM_BINS == num_bins, "one bin count");
	for(int k = 0; k < num_bins; ++k)
	{
		float sum = 0;
		// Must keep the same curves, term order and float arithmetic as the vector version, so
		// that a bin here equals its value for a wavelength in that bin.
		decompose(rgb.r, rgb.g, rgb.b, k, basis_f, [&](float weight, float curve) { sum += weight * curve; });
		bins_out[k] = sum;
	}
}

double Spectral::spectralReflectance(const Colour3<double>& rgb, double wavelength)
{
	double sum = 0;
	decompose(rgb.r, rgb.g, rgb.b, binForWavelen(wavelength), basis,
	          [&](double weight, double curve) { sum += weight * curve; });
	return sum;
}
