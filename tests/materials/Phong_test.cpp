/*
 * Checks the Phong material and the two kinds of tables it draws on: energy curves cached in
 * memory and on disk, and complex refractive indices read from text files. Materials are built
 * from a PhongArgs whose defaults are valid, so a test changes just the fields it is about. The
 * material tests use the process-wide tables set up by PhongTablesEnvironment, while the cache and
 * loader tests make their own managers over temporary folders. Cases that could block or use too
 * much memory run in a child process and send their result back as text.
 */
#include "BsdfHarness.h"
#include "PhongTables.h"
#include "TestMap2D.h"
#include "materials/ComplexIORDataSet.h"
#include "materials/ComplexIORDataSetExcep.h"
#include "materials/ComplexIORExcep.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Phong.h"
#include "materials/TextureScalarMatParameter.h"
#include "materials/TextureUnit.h"
#include "materials/UVTexCoordGenerator.h"
#include "spectral/SpectrumGraph.h"
#include "spectral/UniformSpectrum.h"
#include "tests/utils/BoundedChild.h"
#include "tests/utils/TempDir.h"
#include "utils/FileUtils.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
Reference<SpectrumMatParameter> constSpectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

Reference<ScalarMatParameter> constScalar(float v)
{
	return Reference<ScalarMatParameter>(new ConstantScalarMatParameter(v));
}

// Constructor arguments for one Phong. A Reference left empty stands for a parameter that is not
// defined.
struct PhongArgs
{
	Reference<SpectrumMatParameter> albedo = constSpectrum(0.5f);
	Reference<ScalarMatParameter> exponent = constScalar(20);
	Reference<SpectrumMatParameter> base_emission;
	std::string nk;
	float fresnel_scale = 1;
	float ior = 1.5f;
	bool curves = false;
	std::string cache_dir = PhongTablesEnvironment::cacheDir();
	// Plain pointers that the material takes over, even when its constructor throws. Arguments
	// holding textures can therefore be used for one construction only.
	std::vector<TextureUnit*> textures;
};

Reference<Material> makePhong(const PhongArgs& a, PrintOutput& out)
{
	// a.curves is passed twice, so the two curve options are switched together.
	return Reference<Material>(new Phong(a.textures, a.albedo, {}, {}, {}, a.exponent, a.base_emission, {}, 0, a.nk,
	                                     a.fresnel_scale, a.ior, a.curves, a.curves, 1.0f, out, a.cache_dir));
}

// Returns the message of the MaterialExcep thrown by the constructor, or an empty string when it
// succeeds. An exception of another type passes through and fails the test.
std::string constructionError(const PhongArgs& a)
{
	RecordingPrintOutput out;
	try
	{
		makePhong(a, out);
	}
	catch(MaterialExcep& e)
	{
		return e.what();
	}
	return "";
}

// A temporary cache folder with the elc_cache subfolder that the energy manager writes its curves
// into.
struct TempCache
{
	TempCache()
	{
		if(!dir.empty())
			std::filesystem::create_directories(std::filesystem::path(dir) / "elc_cache");
	}
	// scratch must stay declared before dir: members are initialised in order of declaration, and
	// dir reads scratch.path. Both are ready when the constructor body above runs.
	TempDir scratch;
	std::string dir{scratch.path};
};
} // namespace

TEST(Phong, ConstructErrors)
{
	PhongArgs a;
	EXPECT_EQ(constructionError(a), "");
	// The limit itself is accepted: 1.0 passes and 0.99 is refused.
	a.ior = 1.0f;
	EXPECT_EQ(constructionError(a), "");
	a.ior = 0.99f;
	EXPECT_EQ(constructionError(a), "Phong: ior must be >= 1");
	a = PhongArgs();
	a.fresnel_scale = 1.01f;
	EXPECT_EQ(constructionError(a), "Phong: fresnel_scale must be in range [0, 1]");
	a.fresnel_scale = -0.01f;
	EXPECT_EQ(constructionError(a), "Phong: fresnel_scale must be in range [0, 1]");
	a = PhongArgs();
	a.exponent = constScalar(-1);
	EXPECT_EQ(constructionError(a), "Phong: exponent must be >= 0");
	a.exponent = Reference<ScalarMatParameter>();
	EXPECT_EQ(constructionError(a), "Material parameter 'exponent' must be defined.");
	a = PhongArgs();
	RecordingPrintOutput unit_out;
	a.textures = {new TextureUnit(
	    Reference<Map2D>(new TestMap2D(4, 4, true, [](float, float) { return Colour3<float>(1); })), 0, 1, 0, "default",
	    1, std::make_unique<UVTexCoordGenerator>(Matrix2<float>::identity(), Vec2<float>(0, 0)), unit_out)};
	a.base_emission = Reference<SpectrumMatParameter>(); // textures are released with the half-built material
	a.nk = "no_such_metal.nk";
	// The rest of the message holds a path, so just its beginning is compared; rfind with position
	// 0 returns 0 exactly when the text starts with it.
	EXPECT_EQ(constructionError(a).rfind("ComplexIORExcep: Could not find file '", 0), 0u);
}

TEST(Phong, NegativeEvaluatedExponentIsClamped)
{
	// A texture exponent of -5 everywhere: sampling and density stay finite (as exponent 0).
	RecordingPrintOutput out;
	PhongArgs a;
	a.textures = {new TextureUnit(
	    Reference<Map2D>(new TestMap2D(4, 4, true, [](float, float) { return Colour3<float>(1); })), 0, 0, -5,
	    "default", 1, std::make_unique<UVTexCoordGenerator>(Matrix2<float>::identity(), Vec2<float>(0, 0)), out)};
	a.exponent = Reference<ScalarMatParameter>(new TextureScalarMatParameter(0));
	Reference<Material> m = makePhong(a, out);
	Reference<MaterialBinding> b = BsdfHarness::bind(m);
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	EXPECT_EQ(static_cast<Phong&>(*m).evalExponent(c.thread, hit, *b), 0.0f);
	// The curves are switched off in the default arguments, so there is none to return.
	EXPECT_EQ(static_cast<Phong&>(*m).getEnergyCompensationCurve(), nullptr);
	EXPECT_EQ(static_cast<Phong&>(*m).sampleDiffuseProb(hit, Vec4f(0, 0, 1, 0)), 0.5f);
	for(int i = 0; i < 100; ++i)
	{
		bool delta;
		Vec4f d;
		const float* s = c.draw(3);
		// Sampling may turn a draw down. There is then no direction whose density could be
		// checked.
		if(!m->scatterSingleFreq(c.thread, s, 3, hit, *b, 550, BsdfHarness::arrivalAt(0.5), false, delta, d))
			continue;
		const float pdf = m->scatterPDF(c.thread, hit, *b, d, -BsdfHarness::arrivalAt(0.5), 550, false, false);
		ASSERT_TRUE(std::isfinite(pdf) && pdf >= 0) << pdf;
	}
}

TEST(Phong, ZeroAlbedoAndMetalAreCoatOnly)
{
	RecordingPrintOutput out;
	PhongArgs a;
	a.albedo = constSpectrum(0);
	Reference<Material> coat = makePhong(a, out);
	EXPECT_TRUE(static_cast<Phong&>(*coat).isSpecularOnly());
	a = PhongArgs();
	// The file is written by PhongTablesEnvironment and found through the shared ComplexIOR
	// instance.
	a.nk = "metal.nk";
	Reference<Material> metal = makePhong(a, out);
	EXPECT_TRUE(static_cast<Phong&>(*metal).isSpecularOnly());
	BsdfHarness::Context c;
	const FullHitInfo hit = BsdfHarness::makeHit(&c.exterior);
	// Without a diffuse part no samples may go to it, whereas the non-metal with albedo 0.5 above
	// gave 0.5.
	EXPECT_EQ(static_cast<Phong&>(*metal).sampleDiffuseProb(hit, Vec4f(0, 0, 1, 0)), 0.0f);
	// Below the surface: zero.
	PolarisationVec f;
	metal->evaluateBSDF(c.thread, hit, *BsdfHarness::bind(metal), Vec4f(0, 0, -1, 0), Vec4f(0, 0, 1, 0),
	                    SpectralVector::filled(500), false, f);
	EXPECT_EQ(f[0], 0.0f);
}

TEST(PhongEnergy, CacheIsWrittenLoadedAndRepaired)
{
	TempCache cache;
	const std::string path = cache.dir + "/elc_cache/100.000000";
	// The file name is the exponent written with six decimals, so a change of format would orphan
	// the curves already on disk.
	EXPECT_EQ(PhongEnergyManager::cachePath(cache.dir, 100.0f), path);
	std::vector<float> cold_values;
	{
		// Each block makes a new manager. The curves in memory are gone by then, and the file on
		// disk is what links one block to the next.
		PhongEnergyManager manager;
		RecordingPrintOutput out;
		const SpectrumGraph* curve = manager.getEnergyGraph(cache.dir, 100.0f, out);
		ASSERT_EQ(out.lines.size(), 1u);
		EXPECT_EQ(out.lines[0], "Calculating energy loss compensation curve for exponent 100.000000");
		EXPECT_TRUE(std::filesystem::exists(path));
		EXPECT_EQ(curve->getCount(), 66);
		EXPECT_EQ(curve->getEnd(), 1.0155234f);
		// The table reaches a little past 1, and its last value repeats the one before, so the
		// final step is flat.
		EXPECT_EQ(curve->getValueVector()[65], curve->getValueVector()[64]);
		cold_values = curve->getValueVector();
		// The same exponent again: no output, same curve.
		EXPECT_EQ(manager.getEnergyGraph(cache.dir, 100.0f, out), curve);
		EXPECT_EQ(out.lines.size(), 1u);
	}
	{
		PhongEnergyManager manager;
		RecordingPrintOutput out;
		const SpectrumGraph* curve = manager.getEnergyGraph(cache.dir, 100.0f, out);
		ASSERT_EQ(out.lines.size(), 1u);
		EXPECT_EQ(out.lines[0], "Loaded energy loss compensation curve from disk cache.");
		// The comparison is exact: writing and reading the file must not change a single value.
		EXPECT_EQ(curve->getValueVector(), cold_values);
	}
	const auto full_size = std::filesystem::file_size(path);
	std::filesystem::resize_file(path, 20); // past the header, before the values end
	{
		PhongEnergyManager manager;
		RecordingPrintOutput out;
		const SpectrumGraph* curve = manager.getEnergyGraph(cache.dir, 100.0f, out);
		// A damaged file costs a message and a new calculation, and does not stop the caller.
		ASSERT_EQ(out.lines.size(), 2u);
		EXPECT_EQ(out.lines[0].rfind("Error while loading ELC curve from '" + path + "': ", 0), 0u) << out.lines[0];
		EXPECT_EQ(out.lines[1], "Calculating energy loss compensation curve for exponent 100.000000");
		EXPECT_EQ(curve->getValueVector(), cold_values);
		// The file was cut to 20 bytes, so having its full size back shows that it was written
		// again.
		EXPECT_EQ(std::filesystem::file_size(path), full_size);
	}
	{
		// An unwritable cache folder: reported, the curve still used.
		PhongEnergyManager manager;
		RecordingPrintOutput out;
		const SpectrumGraph* curve = manager.getEnergyGraph(cache.dir + "/missing", 100.0f, out);
		// The first line reports the calculation and the second the failed write, since the
		// manager does not create the missing folder.
		ASSERT_EQ(out.lines.size(), 2u);
		EXPECT_EQ(out.lines[1].rfind("Error while writing ELC curve to '", 0), 0u) << out.lines[1];
		EXPECT_EQ(curve->getValueVector(), cold_values);
	}
}

// A FIFO in the cache blocked the read of the cached curve (and the write of a new one) for ever: it is
// neither read nor written, and the curve is computed.
TEST(PhongEnergy, FifoInTheCacheIsNotUsed)
{
	TempCache cache;
	const std::string path = PhongEnergyManager::cachePath(cache.dir, 100.0f);
	// Opening a FIFO for reading normally waits until another process opens it for writing, and
	// nobody does here.
	ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
	// The work runs in a child process, so a blocking open would not hold up this one directly.
	// The child puts the curve's state and the messages into one string, which is compared here.
	const std::string text = runInBoundedChild(
	    [&]()
	    {
		    PhongEnergyManager manager;
		    RecordingPrintOutput out;
		    const SpectrumGraph* curve = manager.getEnergyGraph(cache.dir, 100.0f, out);
		    std::string t = curve->getCount() == 66 ? "curve\n" : "no curve\n";
		    for(const std::string& line : out.lines)
			    t += line + "\n";
		    return t;
	    },
	    120);
	EXPECT_EQ(text,
	          "curve\nCalculating energy loss compensation curve for exponent 100.000000\nError while writing ELC "
	          "curve to '" +
	              path + "': not a regular file.\n");
	// The path is still not a regular file, so the FIFO was not replaced by a new cache file.
	EXPECT_FALSE(FileUtils::isRegularFile(path));
}

TEST(PhongEnergy, CompensatedCoatConservesEnergyAtEveryAngle)
{
	RecordingPrintOutput out;
	for(float e : {10.0f, 100.0f})
	{
		PhongArgs a;
		a.albedo = Reference<SpectrumMatParameter>();
		a.exponent = constScalar(e);
		// At normal incidence such an index reflects (9999 / 10001)^2, about 0.9996. With no
		// diffuse part, nearly all the light should come back, so a mean below 1 shows energy lost
		// by the lobe.
		a.ior = 10000;
		a.curves = true;
		Reference<Material> m = makePhong(a, out);
		Reference<MaterialBinding> b = BsdfHarness::bind(m);
		for(double x : {0.1, 0.3, 0.5, 0.7, 0.9, 0.99})
		{
			double mean, sigma;
			// x * x is the cosine of the angle: x = 0.1 gives about 89.4 degrees, close to
			// grazing, and x = 0.99 about 11 degrees.
			BsdfHarness::furnace(*m, *b, std::acos(x * x), mean, sigma, 40000);
			EXPECT_NEAR(mean, 1.0, 0.03) << "exponent " << e << " x " << x;
		}
	}
}

TEST(PhongEnergy, DiffuseFactorCurveIsSharedAndInMemory)
{
	TempCache cache;
	PhongEnergyManager manager;
	// This call takes no PrintOutput and reports to standard output, so the capture must begin
	// before the first request.
	testing::internal::CaptureStdout();
	// The key is the exponent followed by the index of refraction. A second request with an equal
	// pair must return the same curve object.
	const SpectrumGraph* a = manager.getDiffuseFactorGraph(cache.dir, {20.0, 1.5});
	const SpectrumGraph* b = manager.getDiffuseFactorGraph(cache.dir, {20.0, 1.5});
	const std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(a, b);
	EXPECT_NE(printed.find("Calculating diffuse factor curve for exponent 20.00000, IOR 1.50000"), std::string::npos);
	// The values are factors on the diffuse part, so one above 1 would add energy.
	for(float v : a->getValueVector())
	{
		EXPECT_GE(v, 0.0f);
		EXPECT_LE(v, 1.0f);
	}
}

TEST(ComplexIOR, LoadsCachesAndReportsErrors)
{
	TempCache dir;
	// The stream is a temporary that closes at the end of the statement, so the file is complete
	// before it is read.
	auto write = [&](const std::string& name, const std::string& text) { std::ofstream(dir.dir + "/" + name) << text; };
	write("units2.nk", "2 1.5 3.5 2\n0.2 4.0\n0.15 3.0\n0.3 2.0\n");
	// The third row stops after its first number. In noeol.nk just the final newline is missing,
	// and that file must load.
	write("short.nk", "1 1.5 3.5 2\n0.2 4.0\n0.15 3.0\n0.3");
	write("noeol.nk", "1 1.5 3.5 2\n0.2 4.0\n0.15 3.0\n0.3 2.0");
	write("Gold.nk", "1 1.5 3.5 2\n1 1\n2 2\n3 3\n");
	// Any file may be named, in the resources or anywhere else: each refusal says what it lacks.
	write("passwd", "root:x:0:0:root:/root:/bin/bash\n");
	write("head.nk", "1 1.5 3.5\n");
	ComplexIOR cache(dir.dir);
	// Gives the loader's message for a name, or an empty string when the data set loads.
	auto error = [&](const std::string& name) -> std::string
	{
		try
		{
			cache.getDataSet(name);
		}
		catch(ComplexIORExcep& e)
		{
			return e.what();
		}
		return "";
	};
	EXPECT_EQ(error("units2.nk"),
	          "Only spectral units of eV supported right now (units 2 in file '" + dir.dir + "/units2.nk').");
	EXPECT_EQ(error("short.nk"), "Error processing file '" + dir.dir +
	                                 "/short.nk': row 3 of its 3 rows of n and k is missing or not a number.");
	EXPECT_EQ(error("absent.nk"), "Could not find file '" + dir.dir + "/absent.nk'");
	// A full path is used as it stands and not joined to the cache's folder.
	EXPECT_EQ(error(dir.dir + "/passwd"),
	          "Error processing file '" + dir.dir + "/passwd': it does not begin with the spectral units (1 for eV).");
	EXPECT_EQ(error("head.nk"), "Error processing file '" + dir.dir +
	                                "/head.nk': the units are not followed by the start energy, the end energy and the "
	                                "number of intervals (at least 1).");
	EXPECT_EQ(error("noeol.nk"), "");
	ComplexIORDataSet* gold = cache.getDataSet("Gold.nk");
	EXPECT_EQ(gold, cache.getDataSet("Gold.nk"));
	// Names differing in upper and lower case share one entry, although just Gold.nk exists on
	// disk.
	EXPECT_EQ(gold, cache.getDataSet("gold.NK"));
	// 400 nm = 3.10284 eV, between the rows at 2.5 eV (2) and 3.5 eV (3).
	SpectralVector wl = SpectralVector::filled(400.0f), n, k;
	gold->getNAndKForWavelengths(wl, n, k);
	// The rows are 1 eV apart and their values rise by 1, so interpolation gives 2 + (3.10284 -
	// 2.5) = 2.60284. Both columns are equal in this file, so k must match n.
	EXPECT_NEAR(n[0], 2 + (1241.136f / 400 - 2.5f), 1e-4f);
	EXPECT_NEAR(k[0], n[0], 1e-6f);
}

namespace
{

#if defined(__SANITIZE_ADDRESS__)
// GCC defines this macro when it builds with AddressSanitizer.
constexpr bool under_asan = true;
#else
constexpr bool under_asan = false;
#endif

// The loader's message for the file, "" when it loads. Outside AddressSanitizer (which reserves a large
// address range) the load runs in a forked child whose address space may grow by at most 256 MB.
std::string nkLoadError(const std::string& path)
{
	const auto load = [&path]() -> std::string
	{
		try
		{
			ComplexIORDataSet().loadFromNKData(path);
		}
		catch(const ComplexIORDataSetExcep& e)
		{
			return e.what();
		}
		return "";
	};
	if(under_asan)
		return load();
	// The pipe carries the message from the child to the parent.
	int fds[2];
	if(pipe(fds) != 0)
		return "pipe failed";
	const pid_t pid = fork();
	if(pid == 0)
	{
		close(fds[0]);
		// 256 << 20 is 268435456 bytes. The cast comes first so that the shift is done in the type
		// of the limit.
		limitAddressSpaceGrowth((rlim_t)256 << 20);
		std::string result;
		try
		{
			// Running out of memory becomes a text of its own, so the parent sees it as a wrong
			// message and not as a crash.
			result = load();
		}
		catch(const std::bad_alloc&)
		{
			result = "out of memory";
		}
		(void)!write(fds[1], result.data(), result.size());
		// _exit skips the exit handlers and buffered output inherited from the parent, which would
		// otherwise run or be printed a second time.
		_exit(0);
	}
	// The parent must close its copy of the write end before reading, or read would not report the
	// end of the data after the child has finished.
	close(fds[1]);
	std::string result;
	char buf[512];
	// A read may return part of the message, so the parts are joined until read returns 0. Reading
	// comes before waitpid, as a child blocked on a full pipe could not finish.
	for(ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;)
		result.append(buf, (size_t)n);
	close(fds[0]);
	int wstatus = 0;
	waitpid(pid, &wstatus, 0);
	// A child killed by a signal is reported as such, in place of whatever it had sent.
	return WIFSIGNALED(wstatus) ? "killed by signal " + std::to_string(WTERMSIG(wstatus)) : result;
}

} // namespace

// Counts that overflowed the table size, or sized tables of gigabytes, from a file of a few bytes.
TEST(ComplexIOR, HostileFilesAreRefusedBeforeTheirTablesAreSized)
{
	TempCache dir;
	const auto write = [&](const std::string& name, const std::string& text)
	{
		const std::string path = dir.dir + "/" + name;
		std::ofstream(path) << text;
		return path;
	};
	// A table has one row more than it has intervals, and 2147483647 + 1 does not fit in a 32-bit
	// int. The 9 bytes left after the count are a newline, the 7 characters of the row and its
	// newline.
	const std::string huge_count = write("max.nk", "1 1.5 3.5 2147483647\n0.2 4.0\n");
	// This count does not overflow, but its rows could not fit in the bytes that are left.
	const std::string billion = write("billion.nk", "1 1.5 3.5 1000000000\n0.2 4.0\n");
	// Two intervals need three rows and the file has two. It is long enough to pass the check on
	// remaining bytes, so the fault is found when row 3 is read.
	const std::string one_short = write("one_short.nk", "1 1.5 3.5 2\n0.2 4.0\n0.15 3.0\n");
	EXPECT_EQ(nkLoadError(huge_count),
	          "Error processing file '" + huge_count +
	              "': its 2147483647 intervals need more rows than the remaining 9 bytes hold.");
	EXPECT_EQ(nkLoadError(billion), "Error processing file '" + billion +
	                                    "': its 1000000000 intervals need more rows than the remaining 9 bytes hold.");
	EXPECT_EQ(nkLoadError(one_short),
	          "Error processing file '" + one_short + "': row 3 of its 3 rows of n and k is missing or not a number.");

	const std::string big = dir.dir + "/big.nk";
	write("big.nk", "1 1.5 3.5 2\n");
	// Extending the file fills it with zero bytes up to 67108865, one more than 64 MiB. Its first
	// line is valid, so the message must come from the size.
	std::filesystem::resize_file(big, ((uintmax_t)64 << 20) + 1);
	EXPECT_EQ(nkLoadError(big), "Error processing file '" + big + "': it is larger than 64 MiB.");
}
