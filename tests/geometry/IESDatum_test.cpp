// IES profiles: normalisation, symmetry folding, the reader's error table and the cache.
#include "geometry/IESData.h"
#include "geometry/IESDataExcep.h"
#include "geometry/IESDatum.h"
#include "geometry/IESDatumExcep.h"
#include "tests/utils/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{

// Angles in the profiles are in degrees while the intensity lookup takes radians, so each lookup
// below multiplies by this factor, as in 40 * deg, about 0.698.
const double deg = M_PI / 180.0;

class IESFiles : public ::testing::Test
{
protected:
	// A fatal failure in SetUp keeps the test body from running, so no test writes to a path built
	// from an empty directory name.
	void SetUp() override { ASSERT_FALSE(scratch.path.empty()); }

	std::string write(const std::string& name, const std::string& contents)
	{
		// Writing the same name again replaces the earlier file, which the value loop in
		// ReaderErrors relies on.
		const std::string path = (dir / name).string();
		// Binary mode keeps the mixed \r\n and \n endings exactly as given on each platform. The
		// temporary stream is destroyed at the end of the statement, so the file is flushed and
		// closed before its path is returned.
		std::ofstream(path, std::ios::binary) << contents;
		return path;
	}

	// A well-formed type C file; the table lists, per horizontal angle, one value per vertical angle.
	static std::string profile(const std::string& vertical, int nv, const std::string& horizontal, int nh,
	                           const std::string& table, const std::string& type = "1")
	{
		std::ostringstream s;
		s << "IESNA:LM-63-1995\r\n[TEST] fixture\n  indented header\nTILT=NONE\n";
		// The first two numbers give 2 lamps of 500 lumens, the 1000 expected of
		// getTotalLuminousFlux. The counts nv and nh must match the angle lists and the table
		// passed in.
		s << "2 500.0 1.0 " << nv << " " << nh << " " << type << " 2 0.5 0.5 0.1\n";
		s << "1.0 1.0 100\n" << vertical << "\n" << horizontal << "\n" << table << "\n";
		return s.str();
	}

	static std::string constant(int nv, int nh, double v)
	{
		std::string s;
		// The line breaks after every seventh value ignore the table's rows: 4 x 5 values come out
		// as lines of 7, 7 and 6, so the reader has to count values and not lines.
		for(int i = 0; i < nv * nh; ++i)
			s += std::to_string(v) + (i % 7 == 6 ? "\n" : " ");
		return s;
	}

	// Must stay declared before dir, whose initialiser reads scratch.path; members are initialised
	// in declaration order.
	TempDir scratch;
	const std::filesystem::path dir{scratch.path};
};

// Returns the reader's message, or an empty string when the file loads. Only IESDatumExcep is
// caught, so an exception of an unrelated type escapes and fails the test.
std::string errorOf(const std::string& path)
{
	try
	{
		IESDatum d(path);
	}
	catch(const IESDatumExcep& e)
	{
		return e.what();
	}
	return "";
}

} // namespace

TEST_F(IESFiles, ConstantProfileNormalisesToOne)
{
	const IESDatum d(write("c.ies", profile("0 30 60 90", 4, "0 90 180 270 360", 5, constant(4, 5, 1234.5))));
	EXPECT_DOUBLE_EQ(d.getTotalLuminousFlux(), 1000.0);
	for(double theta : {0.0, 10.0, 45.0, 89.0})
		for(double phi : {0.0, 33.0, 200.0, 359.0})
			EXPECT_NEAR(d.getNormalisedLuminousIntensity(theta * deg, phi * deg), 1.0, 1e-5);
	// Above the horizon with several horizontal angles: 0.
	EXPECT_EQ(d.getNormalisedLuminousIntensity(100 * deg, 10 * deg), 0.0);
}

TEST_F(IESFiles, SymmetryFolding)
{
	// Intensity grows with the horizontal angle, so folding errors show.
	const std::string quadrant_table = "1 1 1\n2 2 2\n3 3 3\n";
	const IESDatum q(write("q.ies", profile("0 45 90", 3, "0 45 90", 3, quadrant_table)));
	// Folding into the 0 to 90 quadrant takes each angle of the loop to 30: 180 - 150, 210 - 180
	// and 360 - 330.
	const double at30 = q.getNormalisedLuminousIntensity(40 * deg, 30 * deg);
	for(double phi : {150.0, 210.0, 330.0})
		EXPECT_NEAR(q.getNormalisedLuminousIntensity(40 * deg, phi * deg), at30, 1e-9) << phi;
	// Guards against a lookup that ignores the horizontal angle: 30 lies between the rows of 1 and
	// 2, 60 between those of 2 and 3.
	EXPECT_GT(q.getNormalisedLuminousIntensity(40 * deg, 60 * deg), at30);

	const IESDatum half(write("h.ies", profile("0 45 90", 3, "0 90 180", 3, quadrant_table)));
	// With angles up to 180 the other half is a mirror image, so 260 reads as 360 - 260 = 100.
	EXPECT_NEAR(half.getNormalisedLuminousIntensity(20 * deg, 100 * deg),
	            half.getNormalisedLuminousIntensity(20 * deg, 260 * deg), 1e-9);

	// Below a first horizontal angle above 0 the table is extrapolated, across repeated angles it divides by 0:
	// neither emits negative or unbounded light.
	const IESDatum late(write("late.ies", profile("0 45 90", 3, "45 90", 2, "1 1 1\n3 3 3\n")));
	// The interval from 10 to 10 has zero width. In the profile above, the straight line through 1
	// at 45 and 3 at 90 falls to -1 at 0, which must not come out as a negative intensity.
	const IESDatum repeated(write("rep.ies", profile("0 45 90", 3, "10 10 90", 3, quadrant_table)));
	for(const IESDatum* p : {&late, &repeated})
		for(double phi = 0; phi < 360; phi += 2.5)
		{
			const double v = p->getNormalisedLuminousIntensity(40 * deg, phi * deg);
			EXPECT_TRUE(std::isfinite(v) && v >= 0) << phi << ": " << v;
		}

	// One horizontal angle: rotationally symmetric, and the 90-degree value above the horizon.
	const IESDatum sym(write("s.ies", profile("0 45 90", 3, "0", 1, "3 2 1")));
	const double v = sym.getNormalisedLuminousIntensity(30 * deg, 0);
	EXPECT_NEAR(sym.getNormalisedLuminousIntensity(30 * deg, 123 * deg), v, 1e-12);
	EXPECT_NEAR(sym.getNormalisedLuminousIntensity(120 * deg, 0), sym.getNormalisedLuminousIntensity(90 * deg, 0),
	            1e-12);
	// The equality above would also hold if both values were 0, so this pins that light is really
	// emitted there.
	EXPECT_GT(sym.getNormalisedLuminousIntensity(120 * deg, 0), 0.0);
}

TEST_F(IESFiles, ReaderErrors)
{
	// A valid remainder of 3 vertical angles and 1 horizontal, so that a case with a faulty header
	// has no second fault.
	const std::string good_tail = "2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 45 90\n0\n1 1 1\n";
	struct Case
	{
		std::string contents;
		// Expected message without the file name; empty means that the file must load.
		std::string msg;
	};
	// Leading blanks count: a first line or a number line that starts with a space is refused. A
	// lamp line one number short is reported as ballast_factor, the first field of the line after
	// it.
	const std::vector<Case> cases = {
	    {"", "Parse error, first line empty"},
	    {" IESNA\nTILT=NONE\n" + good_tail, "Parse error, first line empty"},
	    {"IESNA\n[X] y\n", "Parse error, failed to find 'TILT'"},
	    {"IESNA", "Parse error, failed to find 'TILT'"},
	    {"IESNA\nTILT =NONE\n" + good_tail, "Parse error, expected '='"},
	    {"IESNA\nTILT=INCLUDE\n" + good_tail, "Error, can only handle TILT=NONE currently."},
	    {"IESNA\nTILT=NONE\n 2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n", "Error parsing num_lamps"},
	    {"IESNA\nTILT=NONE\n2 x\n", "Error parsing lumens_per_lamp"},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 1 2 0.5 0.5\n1.0 1.0 100\n", "Error parsing ballast_factor"},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n 1.0 1.0 100\n", "Error parsing ballast_factor"},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 2 2 0.5 0.5 0.1\n1.0 1.0 100\n0 45 90\n0\n1 1 1\n",
	     "Error: only photometric files of type C supported."},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 90 180\n0\n1 1 1\n",
	     "Only IES files with vertical angles ending at 90 degrees supported."},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n5 45 90\n0\n1 1 1\n",
	     "Only IES files with vertical angles starting at 0 degrees supported."},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 0 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0\n1\n", "Vertical angles empty."},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 0 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 45 90\n\n", "Horizontal angles empty."},
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 4x5 90\n0\n1 1 1\n",
	     "Error parsing vertical angle"},
	    // An all-zero table cannot be normalised.
	    {"IESNA\nTILT=NONE\n2 500.0 1.0 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 45 90\n0\n0 0 0\n",
	     "IES profile has no positive candela values."},
	    {"IESNA\r\nTILT=NONE\r\n" + good_tail, ""},
	};
	// Each names the file, as in "Error parsing ballast_factor in IES file '<path>'.".
	int i = 0;
	for(const Case& c : cases)
	{
		const std::string path = write("e" + std::to_string(i++) + ".ies", c.contents);
		// The file name goes before the final full stop, so that stop is cut off here and put back
		// after the path. Messages without one are used whole.
		const std::string base = !c.msg.empty() && c.msg.back() == '.' ? c.msg.substr(0, c.msg.size() - 1) : c.msg;
		EXPECT_EQ(errorOf(path), c.msg.empty() ? "" : base + " in IES file '" + path + "'.") << c.contents;
	}

	// Values that would emit negative or unbounded light, or that cannot be read, name the file.
	const struct
	{
		// The first three numbers of the lamp line: lamp count, lumens per lamp and candela
		// multiplier. The value below becomes the middle one of three candela values. In the last
		// row both factors are finite, but their product of about 1e320 exceeds the range of a
		// double.
		const char* lamp_line;
		const char* value;
		std::string msg;
	} values[] = {
	    {"2 500.0 1.0", "-2.34", "Error: negative candela value -2.34 in IES file '"},
	    {"2 500.0 1.0", "1e39", "Error: candela value 1e+39 out of range in IES file '"},
	    {"2 500.0 1.0", "x", "Error parsing candela value 'x' in IES file '"},
	    {"2 500.0 1.0", "nan", "Error parsing candela value 'nan' in IES file '"},
	    {"2 500.0 1.0", "-inf", "Error parsing candela value '-inf' in IES file '"},
	    {"1 -1 1.0", "5", "Error: negative lumens_per_lamp -1 in IES file '"},
	    {"1 1e999 1.0", "5", "Error: lumens_per_lamp inf out of range in IES file '"},
	    {"1 500 -0.5", "5", "Error: negative candela_multiplier -0.5 in IES file '"},
	    {"1 500 1e400", "5", "Error: candela_multiplier inf out of range in IES file '"},
	    {"99999999999999999999 1e300 1", "5", "Error: total luminous flux out of range in IES file '"},
	};
	for(const auto& v : values)
	{
		const std::string path =
		    write("value.ies", "IESNA\nTILT=NONE\n" + std::string(v.lamp_line) + " 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n" +
		                           "0 45 90\n0\n5 " + v.value + " 5\n");
		EXPECT_EQ(errorOf(path), v.msg + path + "'.") << v.lamp_line << " / " << v.value;
	}

	// Counts whose table the file cannot hold (65536 x 65536 overflows 32 bits) fail before any allocation.
	const std::string huge = "IESNA\nTILT=NONE\n1 1 1 65536 65536 1 2 0 0 0\n1 1 1\n0 90\n0 360\n1 1 1 1\n";
	// 65536 x 65536 is 2^32, which wraps to 0 in 32 bits and would then look like a table that
	// fits.
	EXPECT_NE(errorOf(write("huge.ies", huge)).find("exceed"), std::string::npos);
	const std::string huger = "IESNA\nTILT=NONE\n1 1 1 99999999999999999999999 4 1 2 0 0 0\n1 1 1\n0 90\n";
	// This count of about 1e23 does not fit in 64 bits either, so reading the number must itself
	// cope with overflow.
	EXPECT_NE(errorOf(write("huger.ies", huger)).find("exceed"), std::string::npos);
}

TEST_F(IESFiles, CacheReadsOnceAndReportsFailures)
{
	IESData cache;
	const std::string path = write("a.ies", profile("0 90", 2, "0", 1, "5 5"));
	IESDatum* const a = cache.getIESDatum(path);
	// With the file gone, the second request can only succeed from memory, and it must return the
	// same object.
	std::filesystem::remove(path);
	EXPECT_EQ(cache.getIESDatum(path), a);

	const std::string missing = (dir / "missing.ies").string();
	try
	{
		cache.getIESDatum(missing);
		FAIL() << "no exception";
	}
	catch(const IESDataExcep& e)
	{
		// rfind with position 0 tests for a prefix. The text shows the chain: the file error is
		// wrapped by the profile's exception, which the cache passes on as its own type.
		EXPECT_EQ(e.what().rfind("IESDatumExcep: FileUtilsExcep: ", 0), 0u) << e.what();
	}
	// Nothing cached for the failed path: a later request reads again.
	write("missing.ies", profile("0 90", 2, "0", 1, "5 5"));
	EXPECT_NE(cache.getIESDatum(missing), nullptr);
}
