#include "spectral/RGBSpectrum.h"

#include "spectral/Spectral.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <smmintrin.h>

namespace
{
// The bins of the last wavelength set this thread looked up, keyed on its bits: a path keeps its 8 wavelengths,
// so the lookups along one path convert them once. All-zero is a valid entry (wavelength 0 is in bin 0). The
// values last looked up for that set follow, with the id of the table they came from (0: none), so that the
// evaluations of one material at a path vertex read them once.
struct alignas(16) BinCache
{
	uint32_t key[8];
	uint64_t bins; // bin of wavelength i in byte i
	uint64_t values_id;
	SpectralVector values;
};
thread_local BinCache bin_cache;

// Table ids, unique over the process (a spectrum made at a freed one's address gets a new id).
std::atomic<uint64_t> next_table_id{1};

// Spectral::binForWavelen of 8 wavelengths, two at a time in double precision, one a byte.
uint64_t computeBins(const SpectralVector& wavelengths)
{
	const __m128d start = _mm_set1_pd(380.0);
	const __m128d per_nm = _mm_set1_pd(0.029411764705882353);
	const __m128d half = _mm_set1_pd(0.5);
	const __m128d zero = _mm_setzero_pd();
	const __m128d last = _mm_set1_pd(Spectral::NUM_BINS - 1);
	__m128i k[4];
	for(int j = 0; j < 4; ++j)
	{
		const __m128 pair = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wavelengths.e + 2 * j)));
		const __m128d x = _mm_sub_pd(_mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(pair), start), per_nm), half);
		// max takes its second operand when the first is NaN: below range and NaN give bin 0.
		const __m128d r = _mm_max_pd(_mm_round_pd(x, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC), zero);
		k[j] = _mm_cvttpd_epi32(_mm_min_pd(r, last));
	}
	const __m128i lo = _mm_unpacklo_epi64(k[0], k[1]);
	const __m128i hi = _mm_unpacklo_epi64(k[2], k[3]);
	const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
	return (uint64_t)_mm_cvtsi128_si64(bytes);
}

// Whether the cache holds the bins of wavelengths; when not, it is made to, with no values.
bool cacheHoldsSet(BinCache& c, const SpectralVector& wavelengths)
{
	static_assert(sizeof(c.key) == sizeof(SpectralVector));
	const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(wavelengths.e));
	const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(wavelengths.e + 4));
	const __m128i same =
	    _mm_and_si128(_mm_cmpeq_epi32(w0, _mm_load_si128(reinterpret_cast<const __m128i*>(c.key))),
	                  _mm_cmpeq_epi32(w1, _mm_load_si128(reinterpret_cast<const __m128i*>(c.key + 4))));
	if(_mm_movemask_epi8(same) == 0xFFFF)
		return true;
	_mm_store_si128(reinterpret_cast<__m128i*>(c.key), w0);
	_mm_store_si128(reinterpret_cast<__m128i*>(c.key + 4), w1);
	c.bins = computeBins(wavelengths);
	c.values_id = 0;
	return false;
}
} // namespace

RGBSpectrum::RGBSpectrum(const Colour3<float>& colour)
    : rgb(colour)
    , table_id(next_table_id.fetch_add(1, std::memory_order_relaxed))
{
	Spectral::reflectanceBins(rgb, bins);
}

void RGBSpectrum::scale(float factor)
{
	rgb *= factor;
	Spectral::reflectanceBins(rgb, bins);
	table_id = next_table_id.fetch_add(1, std::memory_order_relaxed);
}

float RGBSpectrum::getValueForWavelen(float wavelength) const
{
	return Spectral::spectralReflectance(rgb, wavelength);
}

void RGBSpectrum::getValues(const SpectralVector& wavelengths, SpectralVector& values) const
{
	BinCache& c = bin_cache;
	if(cacheHoldsSet(c, wavelengths) && c.values_id == table_id)
	{
		values = c.values;
		return;
	}
	const uint64_t b = c.bins;
#pragma GCC unroll 8
	for(int i = 0; i < 8; ++i)
		values[i] = bins[(b >> (8 * i)) & 0xFF];
	c.values = values;
	c.values_id = table_id;
}

bool RGBSpectrum::isNearlyUniform() const
{
	const float max_diff = std::max({std::fabs(rgb.r - rgb.g), std::fabs(rgb.r - rgb.b), std::fabs(rgb.g - rgb.b)});
	return (double)max_diff <= (double)(rgb.r + rgb.g + rgb.b) * 0.3333 * (double)0.1f;
}
