#pragma once

#include "spectral/CoreSampleGenerator.h"
#include "spectral/SobolSequenceExcep.h"

#include <cstdint>
#include <vector>

class MTwister;

// A Gray-code Sobol sequence of num_dims dimensions (at most 100, else SobolSequenceExcep) with
// a random Cranley-Patterson offset per dimension. After point num_points the index wraps to 0
// and new offsets are drawn; offsets are also redrawn every 2^28 points without restarting the
// sequence. Values lie in [0, 1] (the float rounding can give exactly 1).
class SobolSequence final : public CoreSampleGenerator
{
public:
	SobolSequence(unsigned int num_points, unsigned int num_dims, MTwister& rng);
	~SobolSequence() override;
	SobolSequence(const SobolSequence&) = delete;
	SobolSequence& operator=(const SobolSequence&) = delete;

	// Rebuilds the direction numbers, draws new offsets, index 0.
	void reset() override;
	void initSamples(SampleServer& server, bool interleaved, unsigned long long step) override;
	// The next point into out[0 .. num_dims - 1].
	void evalPoints(float* out);

	void test();

	unsigned int getNumDims() const { return num_dims; }
	unsigned int getNumBits() const { return num_bits; }
	unsigned int getIndex() const { return index; }
	const uint32_t* getOffsets() const { return offsets; }
	// The Gray-code state of the last point: its values before the offsets are added.
	const uint32_t* getState() const { return state; }
	// Direction number V[d][k], k = 1 .. getNumBits().
	uint32_t getDirectionNumber(unsigned int d, unsigned int k) const { return directions[k * num_dims + d]; }

	// The direction-number table: a header line "d       s       a       m_i", then one row
	// "d s a m_1 .. m_s" for each of the dimensions 2 to 100.
	static const char* const direction_table;
	static constexpr unsigned int max_num_dims = 100;
	static constexpr uint32_t offset_redraw_period = 1u << 28;

private:
	void drawOffsets();
	// Advances to the next point and hands its values to sink (store4 for four dimensions, store1 for one).
	template <class Sink>
	void nextPoint(const Sink& sink);

	MTwister& rng;
	uint32_t num_points;
	uint32_t num_dims;
	uint32_t num_bits;
	std::vector<uint32_t> directions; // V[d][k] at k * num_dims + d, k = 0 .. num_bits
	uint32_t index;
	// One 64-byte aligned block: state, then offsets.
	void* block;
	uint32_t* state;
	uint32_t* offsets;
};
