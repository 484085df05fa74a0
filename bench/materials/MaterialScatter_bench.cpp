// scatter + evaluateBSDF + scatterPDF calls per second per material kind, single thread.
#include "geometry/FullHitInfo.h"
#include "geometry/ThreadContext.h"
#include "materials/BlendMaterial.h"
#include "materials/ConstantDisplaceMatParameter.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/DiffuseTransmitter.h"
#include "materials/MaterialBinding.h"
#include "materials/OrenNayar.h"
#include "materials/Phong.h"
#include "materials/Specular.h"
#include "materials/Translucent.h"
#include "materials/VoidMedium.h"
#include "spectral/UniformSpectrum.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace
{
// Discards everything printed to it. The Phong constructors below need a PrintOutput, and console
// text from them would mix with the benchmark table.
class Quiet final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// A clear medium of constant index 1.5: no dispersion, absorption or scattering, so its answers
// must agree with one another (transmittance 1, both sigmas 0, no phase function). A change to one
// of them means changing the rest.
class Glass final : public Medium
{
public:
	Glass()
	    : Medium("glass", 2, false, false)
	{
	}
	bool dispersive() const override { return false; }
	float IOR() const override { return 1.5f; }
	float cauchyBCoeff() const override { return 0; }
	float sampleDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		// The largest finite float, so that a sampled scattering point lies past any surface. It
		// matches the zero density and the certainty of not scattering returned below.
		return 3.4028235e+38f;
	}
	float distancePDF(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 0;
	}
	float probabilityNotScattered(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
	                              float) const override
	{
		return 1;
	}
	void transmittance(ThreadContext&, const Vec4f&, const Vec4f&, float, const SpectralVector&,
	                   SpectralVector& out) const override
	{
		out.set(1);
	}
	void sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0);
	}
	float sigmaT(ThreadContext&, const Vec4f&, float) const override { return 0; }
	void sigmaT(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override { out.set(0); }
	const PhaseFunction* getPhaseFunction() const override { return nullptr; }
};

Reference<SpectrumMatParameter> spectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

Reference<ScalarMatParameter> scalar(float v)
{
	return Reference<ScalarMatParameter>(new ConstantScalarMatParameter(v));
}

// Times scatter at one fixed hit and arrival direction; only the sample values change between
// iterations. All setup stands before the loop and is not timed, while the eight random draws are.
// One item is one scatter call, whether or not it returned true.
void run(benchmark::State& state, const Reference<Material>& m)
{
	ThreadContext context;
	VoidMedium exterior;
	MTwister rng(1);
	Reference<MaterialBinding> binding(new MaterialBinding(m));
	// The list of UV sets is empty, in step with the null tex_coords of the hit, so materials run
	// here must not need texture coordinates.
	m->bindUVSets({}, *binding);
	FullHitInfo hit;
	// All three normals are +z, so shading and geometric sides agree. They must be set before the
	// next call, which derives the shading basis from the normal.
	hit.geometric_normal = hit.original_geometric_normal = hit.shading_normal = Vec4f(0, 0, 1, 0);
	hit.setShadingBasisFromNormal();
	hit.hit_object = nullptr;
	hit.exterior_medium = &exterior;
	hit.hitpos = Vec4f(0, 0, 0, 1);
	hit.hit_info = HitInfo(0, Vec2<float>(0, 0));
	hit.tex_coords = nullptr;
	SpectralVector wl;
	// Eight evenly spaced wavelengths: 400, 440 and so on up to 680.
	for(int i = 0; i < 8; ++i)
		wl[i] = 400 + 40.0f * i;
	// The negative z makes the ray travel against the +z normal. Normalising divides by about
	// 1.049, which gives roughly (0.286, 0.095, -0.953); w stays 0 because this is a direction.
	const Vec4f arrival = normalise(Vec4f(0.3f, 0.1f, -1, 0));
	float samples[8];
	for(auto _ : state)
	{
		// The factor is the largest float below 1, so a draw of exactly 1 would still become a
		// sample under 1.
		for(float& s : samples)
			s = rng.unitRandom() * 0.99999994f;
		bool delta;
		Vec4f dir;
		PolarisationVec f;
		float pdf = 0;
		const bool ok = m->scatter(context, samples, 8, hit, *binding, wl, arrival, false, delta, dir, f, pdf);
		benchmark::DoNotOptimize(ok);
		benchmark::DoNotOptimize(pdf);
	}
	state.SetItemsProcessed(state.iterations());
}

// These two must stay above the registered constant: objects in one source file are initialised in
// order, and the factories use both by name when the benchmarks run.
Quiet quiet;
Glass glass;

// Pairs each name with a factory instead of a finished material, so nothing is built until its
// benchmark runs. The library may call a benchmark function several times while it settles the
// iteration count, and each call then gets a fresh material.
void registerAll()
{
	const std::vector<std::pair<std::string, std::function<Reference<Material>()>>> kinds = {
	    {"Diffuse", [] { return Reference<Material>(new Diffuse({}, spectrum(0.5f), {}, {}, {}, {}, 0, false)); }},
	    {"OrenNayar",
	     [] { return Reference<Material>(new OrenNayar({}, spectrum(0.5f), scalar(0.3f), {}, {}, {}, {}, 0)); }},
	    {"DiffuseTransmitter",
	     [] { return Reference<Material>(new DiffuseTransmitter({}, spectrum(0.5f), {}, {}, {}, {}, 0)); }},
	    {"Phong",
	     []
	     {
		     return Reference<Material>(new Phong({}, spectrum(0.5f), {}, {}, {}, scalar(100), {}, {}, 0, "", 1, 1.5f,
		                                          false, false, 1, quiet, ""));
	     }},
	    {"Specular", [] { return Reference<Material>(new Specular({}, true, &glass, {}, {}, {}, {}, {}, 0, false)); }},
	    {"Translucent",
	     [] { return Reference<Material>(new Translucent({}, scalar(100), &glass, {}, {}, {}, {}, {}, 0)); }},
	    {"Blend",
	     []
	     {
		     // Blends the same Diffuse and Phong setups as above under a constant parameter of
		     // 0.5.
		     return Reference<Material>(
		         new BlendMaterial({}, Reference<Material>(new Diffuse({}, spectrum(0.5f), {}, {}, {}, {}, 0, false)),
		                           Reference<Material>(new Phong({}, spectrum(0.5f), {}, {}, {}, scalar(100), {}, {}, 0,
		                                                         "", 1, 1.5f, false, false, 1, quiet, "")),
		                           Reference<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.5)), false));
	     }},
	};
	// The factory is captured by copy because the list is local and gone before any benchmark
	// runs; a captured reference would dangle.
	for(const auto& [name, make] : kinds)
		benchmark::RegisterBenchmark(("Scatter/" + name).c_str(), [make](benchmark::State& s) { run(s, make()); });
}

// Initialising this constant runs registerAll before main, so the benchmarks exist when the
// library looks for them. The comma operator drops the void call and leaves 0 as the value.
const int registered = (registerAll(), 0);
} // namespace
