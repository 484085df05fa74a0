/*
 * Checks that a raw grid of 16-bit samples is read and looked up by nearest cell, and that a file
 * which is absent or does not suit the requested dimensions is refused with an exception.
 */
#include "materials/VolumeDataSet.h"
#include "tests/utils/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace
{

void writeSamples(const std::string& path, const std::vector<int16_t>& v)
{
	std::ofstream f(path, std::ios::binary);
	// Two bytes per sample in the machine's own byte order, with no header.
	f.write(reinterpret_cast<const char*>(v.data()), (std::streamsize)(v.size() * 2));
}

} // namespace

TEST(VolumeDataSet, NearestCellLookup)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	// 3 x 2 x 2, x fastest.
	std::vector<int16_t> v(12);
	for(int i = 0; i < 12; ++i)
		v[i] = (int16_t)(i * 100);
	// Samples are divided by 2048, so this cell reads exactly 1, and -32768 in the first cell
	// reads -16.
	v[11] = 2048;
	v[0] = -32768;
	const std::string path = dir.path + "/grid.raw";
	writeSamples(path, v);
	const VolumeDataSet d(path, 3, 2, 2);
	EXPECT_EQ(d.eval(Vec3<double>(0.1, 0.1, 0.1)), -16.0);
	EXPECT_EQ(d.eval(Vec3<double>(0.5, 0.1, 0.1)), 100 / 2048.0);
	// Column 1 and row 1 of layer 0 give index 1 + 3 * 1 = 4, which holds 400.
	EXPECT_EQ(d.eval(Vec3<double>(0.5, 0.9, 0.1)), 400 / 2048.0);
	EXPECT_EQ(d.eval(Vec3<double>(0.1, 0.1, 0.7)), 600 / 2048.0);
	EXPECT_EQ(d.eval(Vec3<double>(0.99, 0.99, 0.99)), 1.0);
	// Outside the unit cube: the nearest boundary cell.
	EXPECT_EQ(d.eval(Vec3<double>(5.0, 5.0, 5.0)), 1.0);
	EXPECT_EQ(d.eval(Vec3<double>(-2.0, -1.0, -3.0)), -16.0);
}

TEST(VolumeDataSet, ShortMissingOrBadFilesAreRefused)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const std::string path = dir.path + "/short.raw";
	// One sample fewer than the 12 that 3 x 2 x 2 needs.
	writeSamples(path, std::vector<int16_t>(11, 1));
	try
	{
		VolumeDataSet d(path, 3, 2, 2);
		FAIL();
	}
	catch(const VolumeDataSetExcep& e)
	{
		EXPECT_EQ(e.what(), "Parse error while parsing file '" + path + "'.");
	}
	EXPECT_THROW(VolumeDataSet(dir.path + "/absent.raw", 1, 1, 1), VolumeDataSetExcep);
	// Zero cells would fit in any file, so the dimension itself has to be rejected, not only a
	// lack of data.
	EXPECT_THROW(VolumeDataSet(path, 0, 2, 2), VolumeDataSetExcep);
	EXPECT_THROW(VolumeDataSet(path, -3, 2, 2), VolumeDataSetExcep);
	// A product far beyond the file (and beyond 32 bits) is refused before any allocation.
	EXPECT_THROW(VolumeDataSet(path, 100000, 100000, 100000), VolumeDataSetExcep);
}
