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
	block = ::operator new(3 * n * sizeof(uint32_t), std::align_val_t(64));
	state = static_cast<uint32_t*>(block);
	values = reinterpret_cast<float*>(state + n);
	offsets = state + 2 * n;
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

void SobolSequence::nextPoint()
{
	if(index == 0)
	{
		for(uint32_t d = 0; d < num_dims; ++d)
		{
			state[d] = 0;
			values[d] = (float)offsets[d] * two_pow_minus_32_f;
		}
	}
	else
	{
		// Position (from 1) of the lowest zero bit of index - 1.
		const uint32_t c = 1 + (uint32_t)std::countr_one(index - 1);
		assert(c <= num_bits);
		const uint32_t* V = &directions[(size_t)c * num_dims];
		for(uint32_t d = 0; d < num_dims; ++d)
		{
			state[d] ^= V[d];
			values[d] = (float)(uint32_t)(state[d] + offsets[d]) * two_pow_minus_32_f;
		}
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
	nextPoint();
	std::memcpy(out, values, num_dims * sizeof(float));
}

void SobolSequence::initSamples(SampleServer& server, bool, unsigned long long)
{
	server.setCount(num_dims);
	nextPoint();
	SampleServer::Entry* entries = server.getEntries();
	for(uint32_t j = 0; j < num_dims; ++j)
	{
		entries[j].value = values[j];
		entries[j].stamp = 0;
	}
}

void SobolSequence::test()
{
	conPrint("SobolSequence::test()");
}
