#pragma once

#include "spectral/CoreSampleGenerator.h"
#include "utils/Vec2.h"

#include <cstdint>
#include <utility>
#include <vector>

class MTwister;

// num_pairs independently scrambled and shuffled 2-D (0,2)-sequences, served one point (of
// 2 * num_pairs values) per call. A batch of num_points points per stream is generated, shuffled
// per stream, served in order, and replaced by the next batch of the sequences when used up.
class ShuffledLowDiscrepencySampler final : public CoreSampleGenerator
{
public:
	// num_points >= 1; num_pairs must be even for the interleaved layout.
	ShuffledLowDiscrepencySampler(unsigned int num_points, unsigned int num_pairs, MTwister& rng);
	~ShuffledLowDiscrepencySampler() override;

	// Not interleaved: stream j's point (x, y) goes to entries 2j, 2j + 1. Interleaved: streams
	// j and j + 1 (j even) give p.x, q.x, p.y, q.y in entries 2j .. 2j + 3, so that each of two
	// stride-2 readers gets whole points. Every entry is stamped with step.
	void initSamples(SampleServer& server, bool interleaved, unsigned long long step) override;

	void generateNewScramblePairs();

	unsigned int getBase() const { return base; }
	unsigned int getLimit() const { return limit; }
	unsigned int getCursor() const { return cursor; }
	// Point i of stream j in the current batch.
	const Vec2<float>& getSample(unsigned int i, unsigned int j) const { return samples[j + i * num_pairs]; }

private:
	void generateBatch();

	uint32_t base;
	uint32_t limit;
	std::vector<std::pair<uint32_t, uint32_t>> scrambles; // (x, y) per stream
	std::vector<Vec2<float>> samples;
	uint32_t num_pairs;
	uint32_t num_points;
	uint32_t cursor;
	MTwister& rng;
};
