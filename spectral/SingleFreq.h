#pragma once

#include "spectral/Regular3Spectrum.h"
#include "spectral/SpectralVector.h"
#include "utils/Reference.h"
#include "utils/Singleton.h"
#include "utils/Vec3.h"

#include <emmintrin.h>

// CIE 1931 2-degree colour matching. The nearest-row lookup reads only a constant table of
// 64 rows from 380 to 720 nm, so it works with or without the process-wide instance; the
// instance holds a cubic Regular3Spectrum of the same rows for the older, interpolated lookup.
class SingleFreq final : public Singleton<SingleFreq>
{
public:
	SingleFreq();
	~SingleFreq() override;

	// x-bar, y-bar, z-bar of the table row nearest the wavelength (nm); clamped to the table.
	static inline Vec3<float> getXYZ_CIE_2DegForWavelen(float wavelength);
	static inline void getXYZ_CIE_2DegForWavelen(float wavelength, Vec3<float>& xyz_out);

	// Row index of the nearest-row lookup, 0 to 63.
	static inline int rowForWavelen(float wavelength);
	// rowForWavelen of each of the 8 wavelengths, four at a time.
	static inline void rowsForWavelengths(const SpectralVector& wavelengths, int rows_out[8]);

	// The interpolated curves, negative components raised to 0. Requires the instance.
	static Vec3<float> getXYZ_CIE_2DegForWavelenOld(float wavelength);

	static Reference<Regular3Spectrum> buildXYZ2DegRegular3Spectrum();

	// Diagnostic: integrates both lookups over 400-700 nm, prints the sums and plots the curves
	// to "XYZ.png". Creates and deletes the instance.
	static void test();

	static const double reduced_xyz_data[64][3];
	static const float reduced_xyz_data_f[64][3];
	// The 1 nm observer from 360 to 830 nm, then a row of zeros.
	static const double CIE_XYZ_curves_2_degree[472][3];

	static constexpr float start_lambda_f = 380.f;
	static constexpr float gap_width = 340.f / 63.f;
	static constexpr float recip_gap_width = 63.f / 340.f;

private:
	Reference<Regular3Spectrum> xyz_curves;
};

int SingleFreq::rowForWavelen(float wavelength)
{
	const float f = (wavelength - start_lambda_f) * recip_gap_width + 0.5f;
	// Compare before converting so that NaN and huge values stay defined.
	if(!(f > 0.f))
		return 0;
	if(f >= 63.f)
		return 63;
	return static_cast<int>(f);
}

void SingleFreq::rowsForWavelengths(const SpectralVector& wavelengths, int rows_out[8])
{
	const __m128 start = _mm_set1_ps(start_lambda_f);
	const __m128 scale = _mm_set1_ps(recip_gap_width);
	const __m128 half = _mm_set1_ps(0.5f);
	for(int j = 0; j < 8; j += 4)
	{
		const __m128 f = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_load_ps(wavelengths.e + j), start), scale), half);
		// max takes its second operand when the first is NaN: NaN and below the table give row 0.
		const __m128 c = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(63.f));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(rows_out + j), _mm_cvttps_epi32(c));
	}
}

Vec3<float> SingleFreq::getXYZ_CIE_2DegForWavelen(float wavelength)
{
	const float* r = reduced_xyz_data_f[rowForWavelen(wavelength)];
	return Vec3<float>(r[0], r[1], r[2]);
}

void SingleFreq::getXYZ_CIE_2DegForWavelen(float wavelength, Vec3<float>& xyz_out)
{
	xyz_out = getXYZ_CIE_2DegForWavelen(wavelength);
}
