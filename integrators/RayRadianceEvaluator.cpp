/*
 * Averages repeated path estimates along one fixed ray, keeping a running mean and variance so
 * that it can stop once the result is precise enough.
 */
#include "integrators/RayRadianceEvaluator.h"

#include "geometry/Ray.h"
#include "integrators/MLTPathTracer.h"
#include "scene/World.h"
#include "spectral/SampleServer.h"
#include "spectral/SampleServerWrapper.h"
#include "spectral/SobolSequence.h"

#include <cmath>

float RayRadianceEvaluator::evaluate(World& world, ThreadContext& context, MLTPathTracer& builder, float wavelength,
                                     const Ray& ray, double time, double target, unsigned int n)
{
	const std::vector<const Medium*> media = world.getContainingMedia(ray.start_pos, context, time);
	SobolSequence sobol(0xFFFFFFFFu, 30, builder.getRNG());
	SampleServer server;
	double mean = 0, m2 = 0;
	for(unsigned int i = 0; i < n; ++i)
	{
		sobol.initSamples(server, false, 0);
		SampleServerWrapper wrapper(server, builder.getRNG(), 0, 1);
		SpectralVector radiance = SpectralVector::filled(0);
		const SpectralVector wavelengths = SpectralVector::filled(wavelength);
		builder.getSpectralRadiance(media, wavelengths, ray, time, wrapper, radiance);
		const double x = radiance[0];
		const double k = i + 1;
		const double d = x - mean;
		mean += d / k;
		// Welford's update: d uses the old mean and this factor the new one, so samples 2 and 4
		// give m2 = 2 and variance 2.
		m2 += d * (x - mean);
		const double v = k > 1 ? m2 / (k - 1) : 0.0;
		const double se = std::sqrt(v / k);
		// While every sample is zero the ratio is NaN, the test fails and sampling goes on, up to
		// n.
		if(i > 9 && target > se / mean)
			break;
	}
	return (float)mean;
}
