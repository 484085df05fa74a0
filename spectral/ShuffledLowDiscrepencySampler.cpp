/*
 * Precomputes a batch of points for all streams and copies one point per stream into a sample
 * server on each call. The batch is renewed as soon as its last point is served, so samples holds
 * unserved points whenever initSamples is entered. Scrambles and shuffles share one rng, so the
 * order of calls shapes the output.
 */
#include "spectral/ShuffledLowDiscrepencySampler.h"

#include "spectral/SampleServer.h"
#include "spectral/SamplingUtils.h"
#include "utils/MTwister.h"

#include <cassert>

ShuffledLowDiscrepencySampler::ShuffledLowDiscrepencySampler(unsigned int num_points_, unsigned int num_pairs_,
                                                             MTwister& rng_)
    : base(0)
    , limit(~(2 * num_points_))
    , scrambles(num_pairs_)
    , samples((size_t)num_pairs_ * num_points_, Vec2<float>(0, 0))
    , num_pairs(num_pairs_)
    , num_points(num_points_)
    , cursor(0)
    , rng(rng_)
{
	assert(num_points >= 1);
	generateNewScramblePairs();
	generateBatch();
}

ShuffledLowDiscrepencySampler::~ShuffledLowDiscrepencySampler() = default;

void ShuffledLowDiscrepencySampler::generateNewScramblePairs()
{
	for(auto& s : scrambles)
	{
		s.second = (uint32_t)rng.genrand_int32();
		s.first = (uint32_t)rng.genrand_int32();
	}
}

void ShuffledLowDiscrepencySampler::generateBatch()
{
	for(uint32_t i = 0; i < num_points; ++i)
		for(uint32_t j = 0; j < num_pairs; ++j)
		{
			const unsigned int scramble[2] = {scrambles[j].first, scrambles[j].second};
			// Streams lie side by side, so stream j is column j with stride num_pairs, as the
			// shuffle below expects.
			SamplingUtils::lowDiscrepSample(base + i, scramble, samples[j + (size_t)i * num_pairs]);
		}
	base += num_points;
	// Restarts before base + i could overflow 32 bits; for 16 points limit is 4294967263. Fresh
	// scrambles keep the restarted sequence from repeating the earlier points.
	if(base >= limit)
	{
		generateNewScramblePairs();
		base = 0;
	}
	for(uint32_t j = 0; j < num_pairs; ++j)
		SamplingUtils::shuffleSamples(samples, rng, j, num_pairs, num_points);
}

void ShuffledLowDiscrepencySampler::initSamples(SampleServer& server, bool interleaved, unsigned long long step)
{
	// Must come before getEntries, since growing replaces the array.
	server.setCount(2 * num_pairs);
	SampleServer::Entry* e = server.getEntries();
	const Vec2<float>* point = &samples[(size_t)cursor * num_pairs];
	uint32_t j = 0;
	if(interleaved)
	{
		assert(num_pairs % 2 == 0);
		for(; j + 1 < num_pairs; j += 2)
		{
			const Vec2<float>& p = point[j];
			const Vec2<float>& q = point[j + 1];
			e[2 * j] = {p.x, step};
			e[2 * j + 1] = {q.x, step};
			e[2 * j + 2] = {p.y, step};
			e[2 * j + 3] = {q.y, step};
		}
	}
	// Continues from j, so nothing is left after interleaving an even number of streams.
	for(; j < num_pairs; ++j)
	{
		e[2 * j] = {point[j].x, step};
		e[2 * j + 1] = {point[j].y, step};
	}

	// Renewal waits until the entries are written, because point refers into samples.
	cursor = (cursor + 1) % num_points;
	if(cursor == 0)
		generateBatch();
}
