/*
 * Each initSamples call writes one six-dimensional point and advances the index, so successive
 * calls walk the sequence.
 */
#include "spectral/HaltonSampler.h"

#include "spectral/SampleServer.h"

HaltonSampler::HaltonSampler()
    : index(0)
{
}

double HaltonSampler::haltonValue(unsigned int b, uint32_t n)
{
	const double recip_b = 1.0 / b;
	double sum = 0;
	double f = recip_b;
	uint64_t m = n;
	for(uint64_t k = 0;; ++k)
	{
		sum += (double)((m + k) % b) * f;
		m /= b;
		f *= recip_b;
		// Stops once another term cannot change the sum. Base 2 with n = 0 adds 1/4, 1/16 and so
		// on, approaching 1/3.
		if(b * f + sum == sum)
			return sum;
	}
}

void HaltonSampler::initSamples(SampleServer& server, bool, unsigned long long)
{
	static const unsigned int bases[6] = {2, 3, 5, 7, 11, 13};
	server.setCount(6);
	SampleServer::Entry* e = server.getEntries();
	for(int d = 0; d < 6; ++d)
		e[d] = {(float)haltonValue(bases[d], index), 0};
	++index;
}
