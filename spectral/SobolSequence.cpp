#include "spectral/SobolSequence.h"

#include "spectral/SampleServer.h"
#include "utils/ConPrint.h"
#include "utils/MTwister.h"
#include "utils/StringUtils.h"

#include <bit>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <smmintrin.h>

namespace
{
constexpr float two_pow_minus_32_f = 2.3283064365386963e-10f;

// Reads the next unsigned number of the table text, advancing p.
uint32_t readNumber(const char*& p)
{
	char* end;
	const unsigned long v = std::strtoul(p, &end, 10);
	assert(end != p);
	p = end;
	return (uint32_t)v;
}

// (float)u[j] * 2^-32 for four unsigned values, rounded as the scalar conversion rounds: the high and low
// halves convert exactly, and their sum is rounded once.
inline __m128 unitFloats(__m128i u)
{
	const __m128 hi = _mm_mul_ps(_mm_cvtepi32_ps(_mm_srli_epi32(u, 16)), _mm_set1_ps(65536.0f));
	const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)));
	return _mm_mul_ps(_mm_add_ps(hi, lo), _mm_set1_ps(two_pow_minus_32_f));
}

inline float unitFloat(uint32_t u)
{
	return (float)u * two_pow_minus_32_f;
}

// Writes values as four server entries of stamp 0: each entry is lane j of v with the other lanes zeroed.
inline void storeEntries(__m128 v, SampleServer::Entry* e)
{
	static_assert(sizeof(SampleServer::Entry) == 16);
	_mm_storeu_ps(reinterpret_cast<float*>(e + 0), _mm_insert_ps(v, v, 0x0E));
	_mm_storeu_ps(reinterpret_cast<float*>(e + 1), _mm_insert_ps(v, v, 0x4E));
	_mm_storeu_ps(reinterpret_cast<float*>(e + 2), _mm_insert_ps(v, v, 0x8E));
	_mm_storeu_ps(reinterpret_cast<float*>(e + 3), _mm_insert_ps(v, v, 0xCE));
}

struct FloatSink
{
	float* out;
	void store4(uint32_t d, __m128 v) const { _mm_storeu_ps(out + d, v); }
	void store1(uint32_t d, float v) const { out[d] = v; }
};

struct EntrySink
{
	SampleServer::Entry* out;
	void store4(uint32_t d, __m128 v) const { storeEntries(v, out + d); }
	void store1(uint32_t d, float v) const
	{
		out[d].value = v;
		out[d].stamp = 0;
	}
};
} // namespace

SobolSequence::SobolSequence(unsigned int num_points_, unsigned int num_dims_, MTwister& rng_)
    : rng(rng_)
    , num_points(num_points_)
    , num_dims(num_dims_)
    // The bit length of num_points: index num_points itself needs V[d][bit length].
    , num_bits((uint32_t)std::bit_width(num_points_))
    , index(0)
    , block(nullptr)
{
	if(num_dims > max_num_dims)
		throw SobolSequenceExcep("Sobol sequence supports at most " + toString(max_num_dims) + " dimensions, " +
		                         toString(num_dims) + " requested.");
	directions.resize((size_t)num_dims * (num_bits + 1));
	const size_t n = num_dims > 0 ? num_dims : 1;
	block = ::operator new(2 * n * sizeof(uint32_t), std::align_val_t(64));
	state = static_cast<uint32_t*>(block);
	offsets = state + n;
	reset();
}

SobolSequence::~SobolSequence()
{
	::operator delete(block, std::align_val_t(64));
}

void SobolSequence::reset()
{
	const uint32_t L = num_bits;
	const char* p = std::strchr(direction_table, '\n');
	assert(p);
	for(uint32_t d = 0; d < num_dims; ++d)
	{
		uint32_t V[33] = {};
		if(d == 0)
			for(uint32_t k = 1; k <= L; ++k)
				V[k] = 1u << (32 - k);
		else
		{
			readNumber(p); // d
			const uint32_t s = readNumber(p);
			const uint32_t a = readNumber(p);
			for(uint32_t k = 1; k <= s; ++k)
			{
				const uint32_t m = readNumber(p);
				if(k <= L)
					V[k] = m << (32 - k);
			}
			for(uint32_t k = s + 1; k <= L; ++k)
			{
				V[k] = V[k - s] ^ (V[k - s] >> s);
				for(uint32_t l = 1; l <= s - 1; ++l)
					V[k] ^= ((a >> (s - 1 - l)) & 1) * V[k - l];
			}
		}
		for(uint32_t k = 0; k <= L; ++k)
			directions[(size_t)k * num_dims + d] = V[k];
	}
	drawOffsets();
	index = 0;
}

void SobolSequence::drawOffsets()
{
	for(uint32_t d = 0; d < num_dims; ++d)
		offsets[d] = (uint32_t)rng.genrand_int32();
}

template <class Sink>
void SobolSequence::nextPoint(const Sink& sink)
{
	// Row 0 of the direction numbers is zero: point 0 is the offsets alone.
	uint32_t c = 0;
	if(index == 0)
		std::memset(state, 0, num_dims * sizeof(uint32_t));
	else
	{
		// Position (from 1) of the lowest zero bit of index - 1.
		c = 1 + (uint32_t)std::countr_one(index - 1);
		assert(c <= num_bits);
	}
	// Locals, so that the sink's stores do not make the compiler read the members again in every step.
	const uint32_t n = num_dims;
	uint32_t* const st = state;
	const uint32_t* const off = offsets;
	const uint32_t* const V = &directions[(size_t)c * n];
	uint32_t d = 0;
	for(; d + 4 <= n; d += 4)
	{
		const __m128i s = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(st + d)),
		                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(V + d)));
		_mm_storeu_si128(reinterpret_cast<__m128i*>(st + d), s);
		sink.store4(d, unitFloats(_mm_add_epi32(s, _mm_loadu_si128(reinterpret_cast<const __m128i*>(off + d)))));
	}
	for(; d < n; ++d)
	{
		st[d] ^= V[d];
		sink.store1(d, unitFloat(st[d] + off[d]));
	}

	if(index == num_points)
	{
		index = 0;
		drawOffsets();
	}
	else
	{
		++index;
		if(index % offset_redraw_period == 0)
			drawOffsets();
	}
}

void SobolSequence::evalPoints(float* out)
{
	nextPoint(FloatSink{out});
}

void SobolSequence::initSamples(SampleServer& server, bool, unsigned long long)
{
	server.setCount(num_dims);
	nextPoint(EntrySink{server.getEntries()});
}

void SobolSequence::test()
{
	conPrint("SobolSequence::test()");
}
