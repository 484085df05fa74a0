/*
 * Tests a preprocess that places discs where camera paths meet surfaces, records photon hits per
 * disc and turns each disc's hits into a sampling density. The fixture tests run the whole
 * preprocess on a small scene, capture its printed lines and compare these with the cells,
 * distributions and plot files it leaves behind. They depend on the fixture's private current
 * folder and its three OpenMP threads. The later tests need no scene: they build cells by hand and
 * check the density grid against a brute-force count, the colour ramp, and the plot pixel by
 * pixel.
 */
#include "TestScenes.h"

#include "geometry/PointKDTree.h"
#include "graphics/Bitmap.h"
#include "graphics/PNGDecoder.h"
#include "integrators/SPTCellData.h"
#include "integrators/SPTDistribution.h"
#include "integrators/SmartPathTracer.h"
#include "spectral/Distribution2.h"
#include "utils/Exception.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using testscenes::Scene;

// A final newline adds no empty entry ("a\nb\n" gives a and b), so back() on the result is the
// last line printed.
std::vector<std::string> lines(const std::string& text)
{
	std::vector<std::string> out;
	std::istringstream in(text);
	for(std::string l; std::getline(in, l);)
		out.push_back(l);
	return out;
}

// Runs the test body in a fresh empty current folder, with a fixed OpenMP thread count.
class SmartPathTracerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		old_dir = fs::current_path();
		// The process id and test name keep test processes running at the same time out of each
		// other's folder.
		dir = fs::temp_directory_path() / ("tavrin_spt_" + std::to_string(::getpid()) + "_" +
		                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
		// A run that died before TearDown may have left a folder of this name, and the tests count
		// on an empty one.
		fs::remove_all(dir);
		fs::create_directories(dir);
		fs::current_path(dir);
		old_threads = omp_get_max_threads();
		// The expected progress lines depend on how many paths each thread gets, so the count must
		// not follow the machine.
		omp_set_num_threads(3);
	}
	void TearDown() override
	{
		omp_set_num_threads(old_threads);
		// Leaves the folder before deleting it, so that the process does not keep a removed
		// current folder.
		fs::current_path(old_dir);
		fs::remove_all(dir);
	}

	std::vector<std::string> run(Scene& s, SmartPT::SmartPathTracer& spt)
	{
		::testing::internal::CaptureStdout();
		spt.preprocess(*s.world, s.settings);
		return lines(::testing::internal::GetCapturedStdout());
	}

	static SmartPT::SmartPathTracer::Counts smallCounts()
	{
		SmartPT::SmartPathTracer::Counts c;
		c.num_eye_paths = 30;
		// A multiple of the fixture's three threads, so each thread gets exactly 2000 paths.
		c.num_light_paths = 6000;
		return c;
	}

	fs::path old_dir, dir;
	int old_threads = 1;
};

TEST_F(SmartPathTracerTest, CornellBoxProgressDiscsAndPlots)
{
	Scene s;
	testscenes::cornellBox(s);
	SmartPT::SmartPathTracer spt;
	spt.setCounts(smallCounts());
	const std::vector<std::string> out = run(s, spt);

	const size_t num_discs = spt.getCellData().size();
	ASSERT_GT(num_discs, 0u);
	std::vector<std::string> expected = {"Doing smart path tracer preprocess...", "Shooting disc rays...",
	                                     "Number of discs: " + std::to_string(num_discs), "Building point tree...",
	                                     "Shooting photons... (6000 photon paths)"};
	// 6000 / 3 = 2000 paths per thread: a line every 200.
	for(int i = 0; i < 2000; i += 200)
		expected.push_back("Thread zero has shot " + std::to_string(i) + " photon paths.");
	expected.push_back("Compiling distributions...");
	expected.push_back("Done compiling distributions.");
	ThreadContext context;
	// The "i:" line names the disc nearest this point, so the query must use the same coordinates
	// as the preprocess.
	const uint32_t near = spt.point_tree->getNearestPoint(Vec3<float>(27.8f, -8, 11), context);
	expected.push_back("i: " + std::to_string(near));
	expected.push_back("Done smart path tracer preprocess.");
	EXPECT_EQ(out, expected);

	ASSERT_EQ(spt.getDistributions().size(), num_discs);
	ASSERT_TRUE(spt.getDistributions()[near].valid) << spt.getCellData()[near].hits.size() << " hits";
	for(const char* name : {"cell_data_plot.png", "distribution_density_plot.png"})
	{
		ASSERT_TRUE(fs::exists(name)) << name;
		Bitmap b;
		PNGDecoder::decode(name, b);
		EXPECT_EQ(b.getWidth(), 800u);
		EXPECT_EQ(b.getHeight(), 800u);
	}
	// Every recorded direction lies in the unit square.
	size_t stored = 0;
	for(const SmartPT::SPTCellData& c : spt.getCellData())
		for(const SmartPT::Hit& h : c.hits)
		{
			++stored;
			// u is half-open, but v may be exactly 1, so code that turns v into a row has to allow
			// for that end.
			ASSERT_TRUE(h.u >= 0 && h.u < 1 && h.v >= 0 && h.v <= 1);
		}
	EXPECT_EQ(stored, spt.getNumStoredHits());
}

TEST_F(SmartPathTracerTest, SceneWithoutDiscsWritesNoPlot)
{
	// A light behind the camera, nothing in front: no camera walk meets a surface.
	Scene s;
	s.addSphere(0.5f, Vec3<float>(0, -5, 0), testscenes::diffuse(0.0f, 5.0f));
	s.build();
	SmartPT::SmartPathTracer spt;
	spt.setCounts(smallCounts());
	const std::vector<std::string> out = run(s, spt);
	EXPECT_NE(std::find(out.begin(), out.end(), "Number of discs: 0"), out.end());
	EXPECT_EQ(out.back(), "Done smart path tracer preprocess.");
	EXPECT_TRUE(spt.getCellData().empty());
	EXPECT_EQ(spt.getNumStoredHits(), 0u);
	// SetUp left the folder empty, so any file in it now would be a plot.
	EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST_F(SmartPathTracerTest, UnwritablePlotIsReportedAndTheRunEnds)
{
	Scene s;
	testscenes::cornellBox(s);
	SmartPT::SmartPathTracer spt;
	SmartPT::SmartPathTracer::Counts c = smallCounts();
	// Nothing creates the folder "missing", so opening the file for this plot must fail.
	c.cell_plot_path = (dir / "missing" / "cell.png").string();
	spt.setCounts(c);
	std::vector<std::string> out;
	EXPECT_NO_THROW(out = run(s, spt));
	ASSERT_GE(out.size(), 2u);
	// rfind from position 0 can match only at the start, which makes this a prefix test. The
	// warning has to come just before the closing line.
	EXPECT_EQ(out[out.size() - 2].rfind("Warning: smart path tracer plot not written: ", 0), 0u) << out[out.size() - 2];
	EXPECT_EQ(out.back(), "Done smart path tracer preprocess.");
}

TEST_F(SmartPathTracerTest, StoredHitsStopAtTheBudgetWithOneLine)
{
	Scene s;
	testscenes::cornellBox(s);
	SmartPT::SmartPathTracer spt;
	SmartPT::SmartPathTracer::Counts c = smallCounts();
	c.max_stored_hits = 50;
	spt.setCounts(c);
	const std::vector<std::string> out = run(s, spt);
	// Exactly 50, although three threads store hits: the budget holds for all of them together,
	// not for each one.
	EXPECT_EQ(spt.getNumStoredHits(), 50u);
	size_t stored = 0;
	for(const SmartPT::SPTCellData& cell : spt.getCellData())
		stored += cell.hits.size();
	EXPECT_EQ(stored, 50u);
	EXPECT_EQ(std::count_if(out.begin(), out.end(),
	                        [](const std::string& l)
	                        { return l.find("hit memory budget reached") != std::string::npos; }),
	          1);
}

// The world frees what it is given (LeakSanitizer checks the preprocess itself).
TEST_F(SmartPathTracerTest, WorldOwnsThePreprocess)
{
	struct Probe final : public WorldPreprocessResult
	{
		explicit Probe(bool& f)
		    : freed(f)
		{
		}
		~Probe() override { freed = true; }
		bool& freed;
	};
	// Declared outside the block because the probe writes to it by reference while the world is
	// being destroyed.
	bool freed = false;
	{
		auto world = std::make_unique<World>();
		world->smart_path_tracer = std::make_unique<Probe>(freed);
	}
	EXPECT_TRUE(freed);

	Scene s;
	testscenes::cornellBox(s);
	auto spt = std::make_unique<SmartPT::SmartPathTracer>();
	spt->setCounts(smallCounts());
	run(s, *spt);
	const World& world = *s.world;
	// Assigning through a const World compiles only while this member is mutable.
	world.smart_path_tracer = std::move(spt);
	s.world.reset();
}

//----------------------------------------------------------------------------------------------------------
// Cells and distributions

SmartPT::SPTCellData cluster(const Vec2<float>& c, float r, int n, uint32_t seed)
{
	MTwister rng(seed);
	SmartPT::SPTCellData cell;
	for(int i = 0; i < n; ++i)
	{
		// The square root spreads the hits evenly over the disc's area: a draw of 0.25 gives r/2,
		// and the disc of half the radius holds a quarter of the area. Nothing wraps, so callers
		// must keep the disc inside the unit square.
		const float a = 6.2831855f * rng.unitRandom(), d = r * std::sqrt(rng.unitRandom());
		cell.hits.push_back(SmartPT::Hit{1, 1, 1, c.x + d * std::cos(a), c.y + d * std::sin(a)});
	}
	return cell;
}

TEST(SPTDistribution, FewerThanTenHitsLeaveTheCellInvalid)
{
	ThreadContext context;
	SmartPT::SPTDistribution dist;
	// Nine hits are one short of the threshold; the empty cell below must leave the same object
	// invalid too.
	dist.compile(context, cluster(Vec2<float>(0.5f, 0.5f), 0.01f, 9, 1));
	EXPECT_FALSE(dist.valid);
	EXPECT_EQ(dist.getDistribution(), nullptr);
	dist.compile(context, SmartPT::SPTCellData());
	EXPECT_FALSE(dist.valid);
}

// Each grid value is count / (pi R^2) over the nearest ten (or more) hits within the radii 1/32 .. 1/4; the
// distribution is that grid normalised, so its density at a grid point is 4096 v / sum(v).
TEST(SPTDistribution, ClusterCellValuesAreCountOverDiscArea)
{
	const SmartPT::SPTCellData cell = cluster(Vec2<float>(0.3f, 0.6f), 0.05f, 40, 7);
	ThreadContext context;
	SmartPT::SPTDistribution dist;
	dist.compile(context, cell);
	ASSERT_TRUE(dist.valid);

	std::vector<double> expected(64 * 64, 0.0);
	double sum = 0;
	for(int j = 0; j < 64; ++j)
		for(int k = 0; k < 64; ++k)
		{
			const float qx = (float)((k + 0.5) / 64), qy = (float)((j + 0.5) / 64);
			// Tries 1/32, 1/16, 1/8 and 1/4 and stops at the first radius that holds ten hits; if
			// none does, the value stays 0.
			for(float r = 0.03125f; r < 0.5f; r *= 2)
			{
				int count = 0;
				float far2 = 0;
				for(const SmartPT::Hit& h : cell.hits)
				{
					const float d2 = (h.u - qx) * (h.u - qx) + (h.v - qy) * (h.v - qy);
					if(d2 < r * r)
					{
						++count;
						far2 = std::max(far2, d2);
					}
				}
				if(count >= 10)
				{
					// The area is that of the disc reaching the farthest hit counted, not of the
					// search radius. Ten hits with the farthest at 0.02 give 10 / (pi * 0.0004),
					// about 7958.
					expected[j * 64 + k] = count / (3.141592653589793 * far2);
					break;
				}
			}
			sum += expected[j * 64 + k];
		}
	unsigned int zero = 0, nonzero = 0;
	for(int j = 0; j < 64; ++j)
		for(int k = 0; k < 64; ++k)
		{
			const double v = dist.getDistribution()->value(Vec2<double>((k + 0.5) / 64, (j + 0.5) / 64));
			// The grid has 64 * 64 = 4096 cells of area 1/4096, so this factor makes the density
			// integrate to 1 over the unit square.
			const double e = 4096.0 * expected[j * 64 + k] / sum;
			// The absolute term lets points with an expected density of 0 pass, where the relative
			// one vanishes.
			ASSERT_NEAR(v, e, 1e-3 * e + 1e-6) << k << ", " << j;
			(e == 0 ? zero : nonzero) += 1;
		}
	// Far from the cluster (no ten hits within 1/4) the density is zero.
	EXPECT_GT(zero, 0u);
	EXPECT_GT(nonzero, 0u);
	// This point is about 0.85 from the cluster's centre and so about 0.8 from its nearest hit,
	// well beyond the largest radius.
	EXPECT_EQ(dist.getDistribution()->value(Vec2<double>(0.95, 0.05)), 0.0f);
}

TEST(SPTDistribution, DensityRampBands)
{
	struct Case
	{
		float d;
		Colour3<float> c;
	};
	const float m = 8.0f;
	// With a maximum of 8 each of the four bands is 2 wide and moves one channel: blue to cyan,
	// green, yellow, then red. Odd densities fall mid-band, where that channel is 0.5.
	const Case cases[] = {{0, {0, 0, 1}},    {1, {0, 0.5f, 1}}, {2, {0, 1, 1}},    {3, {0, 1, 0.5f}}, {4, {0, 1, 0}},
	                      {5, {0.5f, 1, 0}}, {6, {1, 1, 0}},    {7, {1, 0.5f, 0}}, {8, {1, 0, 0}}};
	for(const Case& c : cases)
	{
		const Colour3<float> got = SmartPT::colourForDensity(c.d, m);
		EXPECT_FLOAT_EQ(got.r, c.c.r) << c.d;
		EXPECT_FLOAT_EQ(got.g, c.c.g) << c.d;
		EXPECT_FLOAT_EQ(got.b, c.c.b) << c.d;
	}
}

TEST(SPTCellData, HitWithPolarAngleOneLandsInTheLastRow)
{
	const fs::path path = fs::temp_directory_path() / ("tavrin_spt_cell_" + std::to_string(::getpid()) + ".png");
	SmartPT::SPTCellData cell;
	// u = 0.25 gives column 0.25 * 800 = 200. v = 1 would give row 800, one past the end, so it
	// must be held to 799.
	cell.hits.push_back(SmartPT::Hit{1, 1, 1, 0.25f, 1.0f});
	cell.plot(path.string());
	Bitmap b;
	PNGDecoder::decode(path.string(), b);
	fs::remove(path);
	ASSERT_EQ(b.getWidth(), 800u);
	ASSERT_EQ(b.getHeight(), 800u);
	const unsigned int bpp = b.getBytesPP();
	for(unsigned int y = 0; y < 800; ++y)
		for(unsigned int x = 0; x < 800; ++x)
		{
			const unsigned char* p = b.getData() + ((size_t)y * 800 + x) * bpp;
			const bool lit = p[0] || p[1] || p[2];
			// Checks every pixel, so a hit drawn twice or in the wrong place fails as well as a
			// missing one.
			ASSERT_EQ(lit, x == 200 && y == 799) << x << ", " << y;
		}
}

TEST(SPTCellData, UnwritablePathThrowsTavrinException)
{
	SmartPT::SPTCellData cell;
	// The cell itself throws, even with no hits to draw, whereas a full preprocess turns an
	// unwritable plot into a warning line.
	EXPECT_THROW(cell.plot("/nonexistent-folder/x.png"), Tavrin::Exception);
}

} // namespace
