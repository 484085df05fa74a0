#pragma once

#include "spectral/SampleServer.h"
#include "utils/Vec2.h"

// A builder's cursor through a SampleServer: reads single samples and pairs with a stride,
// so that two interleaved streams (stride 2) can share one server.
class SampleServerWrapper
{
public:
	SampleServerWrapper(SampleServer& server_, MTwister& rng_, unsigned int index_, unsigned int stride_)
	    : server(server_)
	    , rng(rng_)
	    , index(index_)
	    , stride(stride_)
	{
	}

	float nextSample()
	{
		const unsigned int i = index;
		index += stride;
		return server.getSample(i, rng);
	}

	// (entry i, entry i + stride). Entry i + stride is read first, so that when both are stale
	// it is brought up to date before entry i; missing entries are still appended in order.
	Vec2<float> nextSamplePair()
	{
		const unsigned int i = index;
		index += 2 * stride;
		const float second = server.getSample(i + stride, rng);
		const float first = server.getSample(i, rng);
		return Vec2<float>(first, second);
	}

	SampleServer& server;
	MTwister& rng;
	unsigned int index;
	unsigned int stride;
};
