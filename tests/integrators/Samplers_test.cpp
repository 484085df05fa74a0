// The samplers: film samples reach the film (including those still buffered when a sampler ends), the
// Metropolis small-step move, and a Metropolis start on a scene that carries no light.
#include "TestScenes.h"

#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "integrators/HybridRenderer.h"
#include "integrators/MetropolisRenderer.h"
#include "integrators/PathTraceRenderer.h"
#include "materials/Material.h"

#include <gtest/gtest.h>

using namespace testscenes;

namespace
{
const Rect2<double> full_film(Vec2<double>(0, 0), Vec2<double>(1, 1));

double filmY(const MasterBuffer& mb)
{
	double sum = 0;
	for(const Image& layer : mb.getLayers())
		for(size_t i = 0; i < layer.numPixels(); ++i)
			sum += layer.getData()[i].g;
	return sum;
}

struct FurnaceFixture
{
	explicit FurnaceFixture(bool bidirectional, float rho = 0.0f, float le = 2.0f)
	    : mb(16, 16, 1, 16, 16)
	    , rng(1)
	{
		scene.settings.bidirectional = bidirectional;
		scene.addClosedBox(2.0f, diffuse(rho, le));
		scene.build();
	}
	Scene scene;
	MasterBuffer mb;
	MTwister rng;
};
} // namespace

TEST(PathTraceRenderer, FlushesWhenFullAndAtDestruction)
{
	FurnaceFixture f(false);
	double before_end = 0;
	{
		PathTraceRenderer r(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                    f.scene.settings, f.mb, 0.0, 1.0);
		// One splat per path in this scene.
		for(int i = 0; i < 2048; ++i)
			EXPECT_EQ(r.run(1.0), 1u);
		EXPECT_EQ(r.getFilmBuffer().num_samples, 2048u);
		EXPECT_EQ(filmY(f.mb), 0.0);
		r.run(1.0);
		EXPECT_EQ(r.getFilmBuffer().num_samples, 1u);
		before_end = filmY(f.mb);
		EXPECT_GT(before_end, 0.0);
		for(int i = 0; i < 500; ++i)
			r.run(1.0);
	}
	// The 501 samples left in the buffer reach the film when the sampler ends.
	const double after = filmY(f.mb);
	EXPECT_NEAR(after / before_end, 2549.0 / 2048.0, 0.05);
}

TEST(PathTraceRenderer, ResetDiscardsBufferedSamples)
{
	FurnaceFixture f(false);
	{
		PathTraceRenderer r(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                    f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 100; ++i)
			r.run(1.0);
		r.reset();
		EXPECT_EQ(r.getFilmBuffer().num_samples, 0u);
	}
	EXPECT_EQ(filmY(f.mb), 0.0);
}

TEST(PathTraceRenderer, ForegroundAlphaMarksEverySplat)
{
	FurnaceFixture f(false);
	f.scene.settings.render_foreground_alpha = true;
	{
		PathTraceRenderer r(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                    f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 200; ++i)
			r.run(1.0);
		const SampleBuffer& buf = r.getFilmBuffer();
		ASSERT_EQ(buf.num_samples, 200u);
		for(unsigned int i = 0; i < buf.num_samples; ++i)
		{
			EXPECT_EQ(buf.samples[i].X, 1.0f); // the box is foreground
			EXPECT_EQ(buf.samples[i].Y, 0.0f);
		}
	}
}

// The matte must class an unlit object (black, so no path from it carries light) as foreground like a lit one,
// and a camera ray that meets nothing as background.
TEST(PathTraceRenderer, ForegroundAlphaKeepsUnlitForeground)
{
	for(const bool bidi : {false, true})
	{
		Scene scene;
		scene.settings.bidirectional = bidi;
		scene.settings.render_foreground_alpha = true;
		scene.addFloor(10.0f, diffuse(0.5f, 0.0f));
		scene.addCeilingLight(0.5f, Vec3<float>(0, 0, 3), 10.0f);
		scene.addSphere(0.8f, Vec3<float>(0, 0, 1), diffuse(0.0f, 0.0f));
		scene.build(Vec3<float>(0, -5, 1));
		MasterBuffer mb(8, 8, 1, 8, 8);
		MTwister rng(3);
		{
			PathTraceRenderer r(scene.context, *scene.world, rng, PathSampler::ILLUMINATION_ALL, full_film,
			                    scene.settings, mb, 0.0, 1.0);
			for(int i = 0; i < 20000; ++i)
				r.run(1.0);
		}
		// alpha = X / (X + Y) per pixel: the sphere covers the centre, the floor one corner, nothing the other.
		const Image& film = mb.getLayers()[0];
		auto alpha = [&](unsigned int x, unsigned int y)
		{
			const auto& p = film.getPixel(x, y);
			return p.r + p.g > 0 ? p.r / (p.r + p.g) : -1.0f;
		};
		const float centre = alpha(4, 4), top = alpha(0, 0), bottom = alpha(0, 7);
		EXPECT_EQ(centre, 1.0f) << "bidirectional " << bidi;
		EXPECT_EQ(std::max(top, bottom), 1.0f) << "bidirectional " << bidi;
		EXPECT_EQ(std::min(top, bottom), 0.0f) << "bidirectional " << bidi;
	}
}

TEST(Metropolis, MutateWrapsAndBoundsTheOffset)
{
	FurnaceFixture f(false);
	f.scene.settings.max_change = 0.1;
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	const float s1 = 0.1f, s2 = 0.005f;
	for(const float v : {0.0f, 0.02f, 0.5f, 0.97f, 0.99999994f})
		for(const float u : {0.0f, 0.1f, 0.25f, 0.4999f, 0.5f, 0.75f, 0.99999f})
		{
			const float r = m.mutate(v, u);
			EXPECT_GE(r, 0.0f);
			EXPECT_LT(r, 1.0f);
			float offset = r - v;
			if(offset > 0.5f)
				offset -= 1.0f;
			if(offset < -0.5f)
				offset += 1.0f;
			EXPECT_LE(std::fabs(offset), s1 - s2 + 1e-5f) << v << " " << u;
			EXPECT_GE(std::fabs(offset), 0.0f);
			if(u < 0.5f)
				EXPECT_GE(offset, -1e-6f);
			else
				EXPECT_LE(offset, 1e-6f);
		}
	// Largest moves at u = 0 (forwards) and u = 0.5 (backwards).
	EXPECT_NEAR(m.mutate(0.5f, 0.0f), 0.5f + s1 - s2, 1e-6);
	EXPECT_NEAR(m.mutate(0.5f, 0.5f), 0.5f - s1 + s2, 1e-6);
	EXPECT_NEAR(m.mutate(0.98f, 0.0f), 0.98f + s1 - s2 - 1.0f, 1e-6);
}

TEST(Metropolis, WarmUpFillsTheMeanAndLeavesALitCurrentPath)
{
	FurnaceFixture f(false);
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	EXPECT_GT(m.getLargeStepCount(), 400000u);
	EXPECT_GT(m.averagePathI(), 0.0);
	EXPECT_FALSE(m.getCurrentPath().splats.empty());
}

TEST(Metropolis, LargeStepCountStopsAtItsCap)
{
	FurnaceFixture f(false);
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	m.setCounters(10, 10, MetropolisRenderer::max_large_step_count, 123.0);
	RayPath path;
	path.samples.setOwner(&m);
	m.randomlyInitPath(path);
	EXPECT_EQ(m.getLargeStepCount(), MetropolisRenderer::max_large_step_count);
	EXPECT_EQ(m.getLuminanceSum(), 123.0);
	EXPECT_EQ(m.getLastLargeStep(), 11u);
}

// A small step moves the whole sample vector: entries its proposal reads beyond the current path's vector are
// given to the current path too, each a move of the mutation's reach away from the proposal's and as often
// below it as above. Otherwise a rejected proposal's new entries would be drawn afresh by the next one while
// the entries a path holds unread keep moving, and the chain would favour long paths.
TEST(Metropolis, SmallStepGivesTheCurrentPathTheEntriesItsProposalReads)
{
	FurnaceFixture f(false);
	MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
	                     f.scene.settings, f.mb, 0.0, 1.0);
	const float reach = 0.01f - 0.0005f; // max_change 0.01
	int above = 0, below = 0;
	for(int trial = 0; trial < 200; ++trial)
	{
		RayPath cur, prop;
		cur.samples.setOwner(&m);
		prop.samples.setOwner(&m);
		cur.samples.setCount(3);
		for(unsigned int i = 0; i < 3; ++i)
			cur.samples.getEntries()[i] = SampleServer::Entry{0.5f, m.getCurrentStep()};
		ASSERT_TRUE(m.sampleMutation(cur, prop));
		const unsigned int n = prop.samples.getCount();
		ASSERT_GT(n, 3u);
		ASSERT_EQ(cur.samples.getCount(), n);
		for(unsigned int i = 3; i < n; ++i)
		{
			float offset = prop.samples.getEntries()[i].value - cur.samples.getEntries()[i].value;
			if(offset > 0.5f)
				offset -= 1.0f;
			if(offset < -0.5f)
				offset += 1.0f;
			EXPECT_LE(std::fabs(offset), reach + 1e-5f);
			above += offset > 0;
			below += offset < 0;
		}
	}
	EXPECT_NEAR(above, below, 4 * std::sqrt((double)(above + below)));
}

// A large step must not depend on the large steps before it. The large steps whose film position falls in one
// quarter of the film vary in number from block to block as independent draws do (binomially), unlike the
// points of a stratified batch served one by one. The film position is primary samples 4 and 5 of a
// unidirectional path, 4 and 6 of a bidirectional one (its eye subpath reads every second sample).
TEST(Metropolis, LargeStepsAreIndependentOfEachOther)
{
	for(const bool bidi : {false, true})
	{
		FurnaceFixture f(bidi);
		MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                     f.scene.settings, f.mb, 0.0, 1.0);
		RayPath path;
		path.samples.setOwner(&m);
		const unsigned int fx = 4, fy = bidi ? 6 : 5;
		const int blocks = 40, per_block = 2000;
		double sum = 0, sum2 = 0;
		for(int b = 0; b < blocks; ++b)
		{
			int k = 0;
			for(int i = 0; i < per_block; ++i)
			{
				ASSERT_TRUE(m.randomlyInitPath(path));
				const SampleServer::Entry* e = path.samples.getEntries();
				if(e[fx].value < 0.5f && e[fy].value < 0.5f)
					++k;
			}
			sum += k;
			sum2 += (double)k * k;
		}
		const double mean = sum / blocks, var = (sum2 - blocks * mean * mean) / (blocks - 1);
		const double binomial = per_block * 0.25 * 0.75;
		EXPECT_NEAR(mean, per_block * 0.25, 4 * std::sqrt(binomial / blocks)) << "bidirectional " << bidi;
		EXPECT_GT(var, 0.4 * binomial) << "bidirectional " << bidi;
		EXPECT_LT(var, 2.0 * binomial) << "bidirectional " << bidi;
	}
}

// No path carries light: the start returns, and the chain runs without splatting anything.
TEST(Metropolis, DarkSceneDoesNotHangTheStart)
{
	FurnaceFixture f(false, 0.0f, 0.0f);
	{
		MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                     f.scene.settings, f.mb, 0.0, 1.0);
		EXPECT_TRUE(m.getCurrentPath().splats.empty());
		for(int i = 0; i < 1000; ++i)
			EXPECT_EQ(m.run(1.0), 1u);
		EXPECT_EQ(m.getFilmBuffer().num_samples, 0u);
	}
	EXPECT_EQ(filmY(f.mb), 0.0);
}

// The weight still held by the current path reaches the film when the sampler ends.
TEST(Metropolis, PendingWeightAndBufferReachTheFilmAtTheEnd)
{
	FurnaceFixture f(false);
	{
		MetropolisRenderer m(f.scene.context, *f.scene.world, f.rng, PathSampler::ILLUMINATION_ALL, full_film,
		                     f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 200; ++i)
			m.run(1.0);
		EXPECT_EQ(filmY(f.mb), 0.0);
		EXPECT_GT(m.getCurrentWeight(), 0.0);
	}
	EXPECT_GT(filmY(f.mb), 0.0);
}

TEST(HybridRenderer, RunCountsOneSampleAndFeedsTheFilm)
{
	FurnaceFixture f(false, 0.5f, 1.0f);
	{
		HybridRenderer h(f.scene.context, *f.scene.world, f.rng, full_film, f.scene.settings, f.mb, 0.0, 1.0);
		for(int i = 0; i < 300; ++i)
			EXPECT_EQ(h.run(1.0), 1u);
	}
	EXPECT_GT(filmY(f.mb), 0.0);
}

// A diffuse-like material with a broken value (as a faulty texture or shader might give): its BSDF is
// `bsdf` and the density it reports for its own samples `pdf`.
class BrokenMaterial final : public Material
{
public:
	BrokenMaterial(float bsdf_, float pdf_)
	    : Material({}, 2)
	    , bsdf(bsdf_)
	    , pdf(pdf_)
	{
	}
	bool onlyDeltaScattering() const override { return false; }
	void evaluateBSDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&,
	                  const SpectralVector&, bool delta, PolarisationVec& result) const override
	{
		result.set(delta ? 0.0f : bsdf);
	}
	bool scatterSingleFreq(ThreadContext&, const float* samples, unsigned int, const FullHitInfo& hit,
	                       const MaterialBinding&, float, const Vec4f& arrival_dir, bool, bool& delta_out,
	                       Vec4f& dir_out) const override
	{
		// Cosine-weighted about the normal on the arrival side.
		Vec4f n = hit.shading_normal;
		if(dot(arrival_dir, n) > 0)
			n = -n;
		const Vec4f a = std::fabs(n[0]) < 0.9f ? Vec4f(1, 0, 0, 0) : Vec4f(0, 1, 0, 0);
		const Vec4f t = normalise(cross(n, a)), b = cross(n, t);
		const float r = std::sqrt(samples[0]), phi = 2 * (float)M_PI * samples[1];
		dir_out = normalise(t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(1 - samples[0]));
		delta_out = false;
		return true;
	}
	float scatterPDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&, float,
	                 bool, bool) const override
	{
		return pdf;
	}
	void evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&, float& h,
	                  float& du, float& dv) const override
	{
		h = du = dv = 0;
	}
	std::string debugName() const override { return "Broken"; }
	bool potentiallyNull() const override { return false; }
	bool isNullAtHit(ThreadContext&, const TexCoordEvaluator&, const HitInfo&, const MaterialBinding&) const override
	{
		return false;
	}
	bool isNonNullAtHit(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return true; }
	bool displacing() const override { return false; }
	float evaluateDisplacement(ThreadContext&, const HitInfo&, const MaterialBinding&,
	                           const TexCoordEvaluator&) const override
	{
		return 0;
	}
	float luminanceUpperBound() const override { return 0; }
	void getEmittedSpectralRadiance(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&,
	                                const SpectralVector&, SpectralVector& out, unsigned int& layer) const override
	{
		out.set(0.0f);
		layer = 0;
	}
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 0; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

private:
	float bsdf;
	float pdf;
};

// A material giving NaN or infinite values, or a zero density for its own samples, poisons the paths that
// meet it; no sampler lets such a value reach the film, and the other paths still do.
TEST(Samplers, NonFiniteSamplesNeverReachTheFilm)
{
	enum Kind
	{
		PT_UNI,
		PT_BIDI,
		MLT_UNI,
		HYBRID_UNI
	};
	struct Case
	{
		float bsdf, pdf;
		bool uni_builder_non_finite; // false: the builder ends such a path itself
	};
	for(const Case c : {Case{std::nanf(""), 1 / (float)M_PI, true}, Case{INFINITY, 1 / (float)M_PI, true},
	                    Case{1 / (float)M_PI, std::nanf(""), true}, Case{1 / (float)M_PI, 0.0f, false}})
		for(const Kind kind : {PT_UNI, PT_BIDI, MLT_UNI, HYBRID_UNI})
		{
			// The Metropolis samplers (their warm-up is long) with the first case only.
			if((kind == MLT_UNI || kind == HYBRID_UNI) && !std::isnan(c.bsdf))
				continue;
			const bool bidi = kind == PT_BIDI;
			Scene scene;
			scene.settings.bidirectional = bidi;
			scene.addClosedBox(2.0f, diffuse(0.5f, 1.0f));
			scene.addSphere(0.4f, Vec3<float>(0.3f, 1.5f, 0), Reference<Material>(new BrokenMaterial(c.bsdf, c.pdf)));
			scene.build();
			MasterBuffer mb(8, 8, 1, 8, 8);
			MTwister rng(5);
			{
				std::unique_ptr<PathSampler> sampler;
				if(kind == PT_UNI || kind == PT_BIDI)
				{
					auto pt = std::make_unique<PathTraceRenderer>(scene.context, *scene.world, rng,
					                                              PathSampler::ILLUMINATION_ALL, full_film,
					                                              scene.settings, mb, 0.0, 1.0);
					// Whether the unidirectional builder itself hands out non-finite splats here.
					if(!bidi)
					{
						EXPECT_NE(std::isfinite(meanY(pt->getBuilder(), rng, 2000, bidi).mean),
						          c.uni_builder_non_finite)
						    << "bsdf " << c.bsdf << ", pdf " << c.pdf;
					}
					sampler = std::move(pt);
				}
				else if(kind == HYBRID_UNI)
					sampler = std::make_unique<HybridRenderer>(scene.context, *scene.world, rng, full_film,
					                                           scene.settings, mb, 0.0, 1.0);
				else
					sampler = std::make_unique<MetropolisRenderer>(scene.context, *scene.world, rng,
					                                               PathSampler::ILLUMINATION_ALL, full_film,
					                                               scene.settings, mb, 0.0, 1.0);
				for(int i = 0; i < 5000; ++i)
					sampler->run(1.0);
			}
			size_t non_finite = 0, lit = 0;
			for(const Image& layer : mb.getLayers())
				for(size_t i = 0; i < layer.numPixels(); ++i)
				{
					const auto& p = layer.getData()[i];
					non_finite += !std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b);
					lit += p.g > 0;
				}
			EXPECT_EQ(non_finite, 0u) << "sampler " << kind << ", bsdf " << c.bsdf << ", pdf " << c.pdf;
			EXPECT_GT(lit, 32u) << "sampler " << kind << ", bsdf " << c.bsdf << ", pdf " << c.pdf;
		}
}
