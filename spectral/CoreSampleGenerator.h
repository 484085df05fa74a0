#pragma once

class SampleServer;

// Writes the leading entries of a primary sample vector before a path is built, so that the
// first dimensions of the path come from a low-discrepancy sequence. Later dimensions are drawn
// on demand by the server. One render thread per generator.
class CoreSampleGenerator
{
public:
	virtual ~CoreSampleGenerator() {}

	virtual void reset() {}
	// Sets the server's count and writes the next point. interleaved: the two sample streams of
	// a bidirectional builder share the vector with stride 2; step: the owner's step, used as
	// the entries' stamp by generators that serve a Metropolis sampler.
	virtual void initSamples(SampleServer& server, bool interleaved, unsigned long long step) = 0;

	void test() {}
};
