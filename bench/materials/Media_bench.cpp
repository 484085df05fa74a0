/*
 * Measures distance sampling and transmittance in participating media. A basic medium is built
 * either from constant coefficients or from ones that grow along x, which compares the homogeneous
 * path with the marched one. The atmosphere is queried along a level or a rising ray with all
 * three of its distance functions. Setup is outside the loops, but the random draws inside them
 * are part of the measured time.
 */
#include "geometry/ThreadContext.h"
#include "materials/AtmosphereMedium.h"
#include "materials/BasicMedium.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/UniformPhaseFunction.h"
#include "spectral/UniformSpectrum.h"
#include "utils/MTwister.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{

// sigma = a + b * x, declared inhomogeneous so that the medium marches it.
class RampParameter final : public VolumeParameter
{
public:
	RampParameter(float a_, float b_)
	    : a(a_)
	    , b(b_)
	{
	}
	void eval(ThreadContext&, const Vec4f& pos, const SpectralVector&, SpectralVector& out) const override
	{
		// Every wavelength gets the same value. With the parameters used below, absorption and
		// scattering sum to 1.0 at x = 0, equal to the homogeneous case, and to 0.8 + 1.7 = 2.5 at
		// x = 5.
		out.set(a + b * pos[0]);
	}
	bool isNearlyUniform() const override { return true; }
	bool isHomogeneous() const override { return false; }

private:
	float a, b;
};

// Both variants share every other setting, so a difference in time comes from the coefficients
// alone.
std::unique_ptr<BasicMedium> makeMedium(bool homogeneous)
{
	Reference<VolumeParameter> absorption, scattering;
	if(homogeneous)
	{
		absorption = new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(0.3f)));
		scattering = new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(0.7f)));
	}
	else
	{
		absorption = new RampParameter(0.3f, 0.1f);
		scattering = new RampParameter(0.7f, 0.2f);
	}
	// Step 0.1 m (the scene default) over segments of up to 5 m.
	return std::make_unique<BasicMedium>("bench", 2, 1.3f, 0.f, absorption, std::make_unique<UniformPhaseFunction>(),
	                                     scattering, 0.1f);
}

// Wavelengths from 400 to 662.5 in steps of 37.5.
SpectralVector benchWavelengths()
{
	SpectralVector w;
	for(int i = 0; i < 8; ++i)
		w[i] = 400.f + 37.5f * i;
	return w;
}

void BM_MediumTransmittance(benchmark::State& state)
{
	const std::unique_ptr<BasicMedium> m = makeMedium(state.range(0) != 0);
	ThreadContext context;
	const SpectralVector wl = benchWavelengths();
	MTwister rng(1);
	// Positions carry w = 1 and directions w = 0. The ray follows +x, the axis along which the
	// ramps change.
	const Vec4f pos(0, 0, 0, 1), dir(1, 0, 0, 0);
	SpectralVector out;
	for(auto _ : state)
	{
		// A new length below 5 is drawn each time, so the cost is an average over short and long
		// segments.
		m->transmittance(context, pos, dir, 5.f * rng.unitRandom(), wl, out);
		benchmark::DoNotOptimize(out);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediumTransmittance)->Arg(1)->Arg(0)->ArgName("homogeneous");

void BM_MediumSampleDistance(benchmark::State& state)
{
	const std::unique_ptr<BasicMedium> m = makeMedium(state.range(0) != 0);
	ThreadContext context;
	const SpectralVector wl = benchWavelengths();
	MTwister rng(2);
	const Vec4f pos(0, 0, 0, 1), dir(1, 0, 0, 0);
	for(auto _ : state)
		benchmark::DoNotOptimize(m->sampleDistance(context, pos, dir, wl, rng.unitRandom(), 5.f));
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediumSampleDistance)->Arg(1)->Arg(0)->ArgName("homogeneous");

} // namespace

// The atmosphere along rays from 200 m above the ground: horizontal (arg 0) or 30 degrees up (arg 1), up to 40 km.
void BM_AtmosphereQueries(benchmark::State& state)
{
	// The planet's centre lies one earth radius below the origin, which puts the ground at z = 0
	// and the ray start at 200 m.
	const AtmosphereMedium m("sky", 2, 3.0, Vec4f(0, 0, -(float)AtmosphereMedium::earth_radius, 1));
	ThreadContext context;
	const SpectralVector wl = benchWavelengths();
	MTwister rng(3);
	const Vec4f pos(0, 0, 200, 1);
	// Both directions have unit length; the rising one is (cos 30, 0, sin 30).
	const Vec4f dir = state.range(0) != 0 ? Vec4f(0.8660254f, 0, 0.5f, 0) : Vec4f(1, 0, 0, 0);
	SpectralVector out;
	for(auto _ : state)
	{
		const float d = 40000.f * rng.unitRandom();
		m.transmittance(context, pos, dir, d, wl, out);
		benchmark::DoNotOptimize(out);
		// The density is asked at the same distance as the transmittance, while the sampling call
		// takes a fresh random number. One counted item therefore covers three queries.
		benchmark::DoNotOptimize(m.distancePDF(context, pos, dir, wl, d, 40000.f));
		benchmark::DoNotOptimize(m.sampleDistance(context, pos, dir, wl, rng.unitRandom(), 40000.f));
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AtmosphereQueries)->Arg(0)->Arg(1)->ArgName("rising");
