/*
 * Builds a small synthetic measured BRDF and uses it to test the direction mapping, the file
 * format, the cache, sampling and the material on top. Weight tables become one adaptive
 * distribution per incident angle, whose buckets index a single value table. The finished BRDF is
 * serialised to bytes. The file tests write those bytes to a temporary directory, intact or
 * damaged, and load them back. The material tests wrap the same BRDF object, which is built once
 * and shared, so it must not be modified.
 */
#include "BsdfHarness.h"

#include "materials/AdaptiveMeasuredBRDF.h"
#include "materials/AdaptiveMeasuredBRDFData.h"
#include "materials/ExitantDirectionSquare.h"
#include "materials/MeasuredBRDFMaterial.h"
#include "spectral/PolarisationVec.h"
#include "tests/utils/TempDir.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace
{

// Incident angles cover 0 to pi/2 in three equal buckets and wavelengths cover 400 to 700 nm in
// four, so a wavelength bucket is 75 nm wide.
const int num_theta = 3, num_wavelengths = 4;

// A smooth weight table over the exitant square, different per incident bucket, with some lower-half weight.
std::vector<AdaptiveDistribution2D> makeDistributions()
{
	std::vector<AdaptiveDistribution2D> d;
	// Running count of the buckets made so far. Each distribution starts where the previous one
	// ended, so that all of them can share one value table without overlap.
	int first = 0;
	for(int t = 0; t < num_theta; ++t)
	{
		Array2d<float> w(8, 8);
		// The wave factor stays between 0.7 and 1.3, so no cell has zero weight. Rows 0 to 3 are
		// the upper hemisphere; the 0.2 keeps the lower one reachable but less likely. t shifts
		// the pattern so that a mixed-up incident bucket is noticeable.
		for(int y = 0; y < 8; ++y)
			for(int x = 0; x < 8; ++x)
				w.elem(x, y) = (y < 4 ? 1.f : 0.2f) * (1.f + 0.3f * std::sin(0.7f * x + t) * std::cos(0.9f * y));
		std::vector<std::vector<AdaptiveDistribution2D::Range2>> buckets;
		d.emplace_back(w, 0.05f, first, buckets);
		for(const auto& band : buckets)
			first += (int)band.size();
	}
	return d;
}

struct Synthetic
{
	std::vector<AdaptiveDistribution2D> distributions = makeDistributions();
	std::vector<float> values;
	std::unique_ptr<AdaptiveMeasuredBRDF> brdf;
	std::string bytes;

	Synthetic()
	{
		// The table must reach the highest bucket in use: the largest sum of a band's first bucket
		// and its number of segments.
		uint32_t buckets = 0;
		for(const AdaptiveDistribution2D& d : distributions)
			for(size_t g = 0; g < d.getFirstBuckets().size(); ++g)
				buckets = std::max<uint32_t>(buckets, d.getFirstBuckets()[g] +
				                                          (uint32_t)d.getColumnDistributions()[g].getNumSegments());
		values.resize(buckets * num_wavelengths);
		// 37 leaves 4 modulo 11, so the sequence runs 0, 4, 8, 1, 5 and so on. Neighbouring
		// wavelengths, and the same wavelength in neighbouring buckets, therefore differ, and a
		// lookup that is off by one fails. Values stay between 0.02 and about 0.11.
		for(size_t i = 0; i < values.size(); ++i)
			values[i] = 0.02f + 0.1f * (float)((i * 37) % 11) / 11.f;
		brdf = std::make_unique<AdaptiveMeasuredBRDF>(num_theta, num_wavelengths, distributions, values);
		std::ostringstream out;
		brdf->serialise(out);
		bytes = out.str();
	}
};

const Synthetic& synthetic()
{
	// Built on first use and kept until the process ends. Tests take a copy of the bytes before
	// patching them.
	static const Synthetic s;
	return s;
}

std::string writeFile(const TempDir& dir, const std::string& name, const std::string& bytes)
{
	const std::string path = dir.path + "/" + name;
	// The temporary stream is closed at the end of this statement, so the file is complete before
	// its path is returned. An existing file is replaced, which the cache test relies on.
	std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
	return path;
}

template <class T>
void patch(std::string& s, size_t offset, T v)
{
	// Copying bytes avoids an unaligned write. There is no bounds check: offset + sizeof(T) must
	// not exceed the string's size.
	std::memcpy(&s[offset], &v, sizeof(T));
}

} // namespace

TEST(ExitantDirectionSquare, PolesAndRoundTrip)
{
	float x, y;
	// At a pole the azimuth has no meaning, so every dphi must land on the same point: y = 0.25
	// for straight up and 0.75 for straight down.
	for(float dphi : {0.f, 1.3f, -2.5f})
	{
		ExitantDirectionSquare::directionToSquare(1.f, dphi, x, y);
		EXPECT_NEAR(x, 0.5f, 1e-6f);
		EXPECT_NEAR(y, 0.25f, 1e-6f);
		ExitantDirectionSquare::directionToSquare(std::cos((float)M_PI), dphi, x, y);
		EXPECT_NEAR(x, 0.5f, 1e-6f);
		EXPECT_NEAR(y, 0.75f, 1e-6f);
	}
	ExitantDirectionSquare::directionToSquare(0.f, 0.3f, x, y);
	EXPECT_GE(y, 0.5f); // the equator maps into the lower half
	MTwister rng(3);
	for(int i = 0; i < 2000; ++i)
	{
		// The margin of 0.001 keeps points off the borders of both halves, where rounding could
		// move them to the opposite side. Odd iterations test the lower half, y from 0.501 to
		// 0.999.
		const float px = 0.001f + 0.998f * rng.unitRandom();
		float py = 0.001f + 0.498f * rng.unitRandom();
		if(i % 2)
			py += 0.5f;
		float theta, dphi, z;
		ExitantDirectionSquare::squareToDirection(px, py, theta, dphi, z);
		// The angle passes through its cosine, which is nearly flat around the poles and loses
		// precision there, hence the fairly wide tolerance.
		ExitantDirectionSquare::directionToSquare(std::cos(theta), dphi, x, y);
		ASSERT_NEAR(x, px, 2e-3f) << px << " " << py;
		ASSERT_NEAR(y, py, 2e-3f) << px << " " << py;
	}
}

TEST(AdaptiveMeasuredBRDF, FileRoundTripEvaluatesToTheWrittenValues)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const Synthetic& s = synthetic();
	const std::string path = writeFile(dir, "brdf.bin", s.bytes);
	testing::internal::CaptureStdout();
	const AdaptiveMeasuredBRDF loaded(path);
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_NE(printed.find("num_theta_in_buckets: 3\nnum_wavelength_buckets: 4\n"), std::string::npos);
	EXPECT_NE(printed.find("BRDF size: "), std::string::npos);
	std::ostringstream again;
	loaded.serialise(again);
	EXPECT_EQ(again.str(), s.bytes);

	// Each lookup reads the value of its bucket.
	MTwister rng(5);
	for(int i = 0; i < 500; ++i)
	{
		// theta_in stays below pi/2: 3 * 1.55 / 1.5708 is about 2.96, so k is at most 2. theta_out
		// runs almost to pi and so covers both hemispheres.
		const float theta_in = rng.unitRandom() * 1.55f, theta_out = rng.unitRandom() * 3.1f;
		const float phi_in = rng.unitRandom() * 6.f, phi_out = rng.unitRandom() * 6.f;
		const float wavelength = 400.f + 299.f * rng.unitRandom();
		const int k = (int)std::floor(3 * theta_in / 1.5707964f);
		float x, y;
		ExitantDirectionSquare::directionToSquare(std::cos(theta_out), phi_out - phi_in, x, y);
		unsigned int c, g;
		ASSERT_TRUE(s.distributions[k].getIndicesForPosition(Vec2<float>(x, y), c, g));
		const int j = (int)std::floor(4 * (wavelength - 400) / 300);
		// Values are stored with the wavelengths of a bucket side by side. For bucket 5 at 550 nm,
		// j = floor(4 * 150 / 300) = 2, so the index is 5 * 4 + 2 = 22.
		EXPECT_EQ(loaded.evaluate(wavelength, theta_in, phi_in, theta_out, phi_out),
		          s.values[(c + s.distributions[k].getFirstBuckets()[g]) * 4 + j]);
	}
	// 700 nm stays inside the table: the last wavelength bucket.
	EXPECT_EQ(loaded.evaluate(700.f, 0.2f, 0.f, 0.4f, 1.f), loaded.evaluate(699.f, 0.2f, 0.f, 0.4f, 1.f));
	// Unlike 700 nm, an incident angle of pi/2 is not pulled into the last bucket. It counts as
	// outside the table and evaluates to 0, as does a negative angle.
	EXPECT_EQ(loaded.evaluate(500.f, 1.5707964f, 0.f, 0.4f, 1.f), 0.f);
	EXPECT_EQ(loaded.evaluate(500.f, -0.1f, 0.f, 0.4f, 1.f), 0.f);
}

TEST(AdaptiveMeasuredBRDF, BadFilesAreRefusedWithoutHugeAllocations)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const std::string good = synthetic().bytes;
	struct BadCase
	{
		std::string name;
		std::string bytes;
		std::string message; // expected text of the cache's message; empty: any
	};
	std::vector<BadCase> cases;
	std::string bad_magic = good;
	patch<uint32_t>(bad_magic, 0, 1234);
	cases.push_back({"magic", bad_magic, "AdaptiveMeasuredBRDFExcep: Bad magic number."});
	cases.push_back({"no_terminator", good.substr(0, good.size() - 4),
	                 "AdaptiveMeasuredBRDFExcep: Bad HEADER_TERMINATOR_MAGIC_NUM."});
	// The cuts end inside the magic number, inside the header fields and tables, and inside the
	// values. The last one removes the terminator and five bytes of values.
	for(size_t cut : {2ul, 9ul, 40ul, good.size() / 2, good.size() - 9})
		cases.push_back({"cut" + std::to_string(cut), good.substr(0, cut), ""});
	std::string many_dists = good;
	patch<int32_t>(many_dists, 4, 0x7FFFFFFF);
	cases.push_back({"theta_count", many_dists, ""});
	std::string many_values = good; // V sits before the values and the terminator
	// Counted from the end of the file: four bytes of terminator, four per value, and four for the
	// count itself.
	const size_t v_offset = good.size() - 4 - synthetic().values.size() * 4 - 4;
	patch<uint32_t>(many_values, v_offset, 0xFFFFFFF0u);
	cases.push_back({"value_count", many_values, ""});
	std::string few_values = good; // fewer values than the buckets need, terminator in place
	// Two floats go and the count drops by two, so the file still parses to its terminator. Only
	// comparing the table size with the buckets can reject it.
	few_values.erase(v_offset + 4, 8);
	patch<uint32_t>(few_values, v_offset, (uint32_t)synthetic().values.size() - 2);
	cases.push_back({"table_too_small", few_values, ""});
	std::string no_wavelengths = good;
	patch<int32_t>(no_wavelengths, 8, 0);
	cases.push_back({"zero_wavelength_buckets", no_wavelengths, ""});

	AdaptiveMeasuredBRDFData cache;
	for(const BadCase& c : cases)
	{
		const std::string path = writeFile(dir, c.name, c.bytes);
		testing::internal::CaptureStdout();
		try
		{
			cache.getMeasuredBRDF(path);
			// ADD_FAILURE lets the loop go on, so the capture opened above is still closed. FAIL
			// would return with it open.
			ADD_FAILURE() << c.name << " loaded";
		}
		catch(const AdaptiveMeasuredBRDFDataExcep& e)
		{
			EXPECT_EQ(e.what().rfind("AdaptiveMeasuredBRDFExcep: ", 0), 0u) << c.name;
			if(!c.message.empty())
			{
				EXPECT_EQ(e.what(), c.message);
			}
		}
		testing::internal::GetCapturedStdout();
	}
	EXPECT_THROW(cache.getMeasuredBRDF(dir.path + "/absent"), AdaptiveMeasuredBRDFDataExcep);

	// A failed load is retried; a loaded one is cached.
	const std::string path = writeFile(dir, "later.bin", bad_magic);
	EXPECT_THROW(cache.getMeasuredBRDF(path), AdaptiveMeasuredBRDFDataExcep);
	writeFile(dir, "later.bin", good);
	testing::internal::CaptureStdout();
	AdaptiveMeasuredBRDF* first = cache.getMeasuredBRDF(path);
	// The file is bad again at this point, so getting the same pointer back shows that the cache
	// did not read it a second time.
	writeFile(dir, "later.bin", bad_magic);
	EXPECT_EQ(cache.getMeasuredBRDF(path), first);
	testing::internal::GetCapturedStdout();
}

TEST(AdaptiveMeasuredBRDF, SampleAndDensityAgree)
{
	const AdaptiveMeasuredBRDF& b = *synthetic().brdf;
	MTwister rng(9);
	for(int i = 0; i < 500; ++i)
	{
		const float theta_in = rng.unitRandom() * 1.5f;
		float theta_out, dphi;
		// sample may decline a random pair, which is not an error. Only directions it returns are
		// checked.
		if(!b.sample(Vec2<float>(rng.unitRandom(), rng.unitRandom()), 550.f, theta_in, theta_out, dphi))
			continue;
		// A sampled direction with zero density would make an estimator divide by zero.
		EXPECT_GT(b.samplingPD(550.f, theta_in, theta_out, dphi), 0.f);
	}
	testing::internal::CaptureStdout();
	float t, p;
	EXPECT_FALSE(b.sample(Vec2<float>(0.5f, 0.5f), 550.f, 1.6f, t, p));
	// 1.6 lies just beyond pi/2. The BRDF answers with -1 as its out-of-range mark; the material
	// test further down requires 0 instead.
	EXPECT_EQ(b.samplingPD(550.f, 1.6f, 0.3f, 0.f), -1.f);
	EXPECT_FALSE(b.sample(Vec2<float>(0.5f, 0.5f), 550.f, 1.7f, t, p));
	const std::string printed = testing::internal::GetCapturedStdout();
	// Each line at most once per process.
	EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 2);
}

namespace
{

Reference<Material> measuredMaterial()
{
	// Only a raw pointer is handed over. The static Synthetic keeps ownership, so the BRDF
	// outlives the materials made here.
	return Reference<Material>(new MeasuredBRDFMaterial(synthetic().brdf.get(), {}));
}

} // namespace

TEST(MeasuredBRDFMaterial, PassesTheBsdfHarness)
{
	BsdfHarness::Case c;
	c.name = "Measured";
	c.make = measuredMaterial;
	c.angles = {0.3, 1.0, 1.4};
	c.albedo = std::numeric_limits<double>::quiet_NaN();
	c.albedo_tol = 0;
	// The values are assigned per bucket without any symmetry, so swapping the two directions
	// gives a different result.
	c.reciprocal = false;
	c.sampled = true;
	c.sub = 10;
	// The weight tables include the lower hemisphere, so samples can leave on the far side of the
	// surface.
	c.transmits = true;
	BsdfHarness::runAll(c);
}

TEST(MeasuredBRDFMaterial, BelowThePlaneRotationAndDelta)
{
	Reference<Material> m = measuredMaterial();
	Reference<MaterialBinding> binding = BsdfHarness::bind(m);
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	EXPECT_EQ(m->debugName(), "Measured");
	// Starts as true so that the check after the first call proves that the flag is written even
	// when nothing is sampled.
	bool delta = true;
	Vec4f d;
	const float s[2] = {0.3f, 0.6f};
	// Viewer in the plane and below it: nothing sampled, density 0 (never negative).
	EXPECT_FALSE(m->scatterSingleFreq(c.thread, s, 2, hit, *binding, 550.f, Vec4f(-1, 0, 0, 0), false, delta, d));
	EXPECT_FALSE(delta);
	// The vector points along the ray towards the surface, so a positive z component means that
	// the viewer is below the plane.
	EXPECT_FALSE(
	    m->scatterSingleFreq(c.thread, s, 2, hit, *binding, 550.f, normalise(Vec4f(-1, 0, 0.3f, 0)), false, delta, d));
	testing::internal::CaptureStdout();
	// Repeating the call shows that the out-of-range message does not come back each time, while
	// the density stays 0.
	for(int i = 0; i < 3; ++i)
		EXPECT_EQ(m->scatterPDF(c.thread, hit, *binding, Vec4f(0, 0, 1, 0), normalise(Vec4f(1, 0, -0.3f, 0)), 550.f,
		                        false, false),
		          0.f);
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 2);

	const SpectralVector wl = SpectralVector::filled(550.f);
	PolarisationVec f;
	// With the delta flag set, value and density must both be zero, although this pair of
	// directions does have a value in the table. The material has no delta part.
	m->evaluateBSDF(c.thread, hit, *binding, Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), wl, true, f);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(f[i], 0.f);
	EXPECT_EQ(m->scatterPDF(c.thread, hit, *binding, Vec4f(0, 0, 1, 0), Vec4f(0, 0, 1, 0), 550.f, true, false), 0.f);

	// Rotating both directions about the normal changes nothing.
	MTwister rng(4);
	int mismatches = 0;
	for(int i = 0; i < 200; ++i)
	{
		// Cosines between 0.05 and 0.95 keep both directions above the plane, away from grazing
		// angles and from the pole.
		const double ca = 0.05 + 0.9 * rng.unitRandom(), cb = 0.05 + 0.9 * rng.unitRandom();
		const double pa = 6.28 * rng.unitRandom(), pb = 6.28 * rng.unitRandom(), rot = 6.28 * rng.unitRandom();
		const Vec4f a = BsdfHarness::dirFromAngles(ca, pa), b = BsdfHarness::dirFromAngles(cb, pb);
		const Vec4f ar = BsdfHarness::dirFromAngles(ca, pa + rot), br = BsdfHarness::dirFromAngles(cb, pb + rot);
		const float p1 = m->scatterPDF(c.thread, hit, *binding, a, b, 550.f, false, false);
		const float p2 = m->scatterPDF(c.thread, hit, *binding, ar, br, 550.f, false, false);
		// The tolerance is relative for densities above 1 and absolute below, so that small
		// densities are not held to rounding noise.
		EXPECT_NEAR(p1, p2, 1e-3f * std::max(p1, 1.f));
		PolarisationVec f1, f2;
		m->evaluateBSDF(c.thread, hit, *binding, a, b, wl, false, f1);
		m->evaluateBSDF(c.thread, hit, *binding, ar, br, wl, false, f2);
		// Equal unless the rotation moved the point across a bucket edge by rounding.
		if(f1[0] != f2[0])
			++mismatches;
	}
	// The lookup is piecewise constant, so a point on a bucket edge can jump to another value
	// after rotation. Four in 200 are allowed; a real dependence on absolute azimuth would produce
	// far more. Comparing f[0] is enough because the wavelengths are all 550 nm.
	EXPECT_LE(mismatches, 4);
}
