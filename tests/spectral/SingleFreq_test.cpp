/*
 * Tests the lookup of CIE XYZ values by wavelength: the nearest of 64 table rows between 380 and
 * 720 nm, for one wavelength or eight at once, and an older lookup on cubic curves that needs a
 * global instance. The tables are checked against a short list of published values and, when it is
 * available, a full CSV file. The last test covers the luminance estimated from spectral samples.
 */
#include "spectral/SingleFreq.h"
#include "spectral/Spectrum.h"
#include "tests/SharedData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

namespace
{
struct RowCase
{
	float wavelength;
	int row;
};

// Published 1 nm values at some of the 64 table wavelengths.
struct PublishedRow
{
	int row;
	double x, y, z;
};
const PublishedRow published_rows[] = {
    {0, 0.001368, 0.000039, 0.00645},     {3, 0.0087514, 0.0002469, 0.0414377}, {13, 0.3362, 0.038, 1.77211},
    {32, 0.464336, 0.9980983, 0.0073816}, {39, 1.0263, 0.757, 0.0011},          {51, 0.2187, 0.0816, 0},
    {63, 0.0028993, 0.001047, 0},
};

// The comparison is exact, so a lookup must return a table row unchanged, with no interpolation.
void expectRow(const Vec3<float>& v, int row)
{
	EXPECT_EQ(v.x, SingleFreq::reduced_xyz_data_f[row][0]);
	EXPECT_EQ(v.y, SingleFreq::reduced_xyz_data_f[row][1]);
	EXPECT_EQ(v.z, SingleFreq::reduced_xyz_data_f[row][2]);
}
} // namespace

TEST(SingleFreq, WavelengthToNearestRow)
{
	const float nan = std::numeric_limits<float>::quiet_NaN();
	const float inf = std::numeric_limits<float>::infinity();
	// Rows are 340 / 63 = 5.397 nm apart, so the border between rows 0 and 1 lies at about
	// 382.698: 382.6 goes down and 382.7 goes up. Wavelengths outside the table, infinities
	// included, go to the nearer end row, and NaN goes to row 0.
	const RowCase cases[] = {{380.f, 0},  {382.6f, 0}, {382.7f, 1}, {400.f, 4},  {555.f, 32},
	                         {700.f, 59}, {720.f, 63}, {0.f, 0},    {-1e30f, 0}, {-inf, 0},
	                         {379.f, 0},  {721.f, 63}, {1e30f, 63}, {inf, 63},   {nan, 0}};
	for(const RowCase& c : cases)
	{
		SCOPED_TRACE(c.wavelength);
		EXPECT_EQ(SingleFreq::rowForWavelen(c.wavelength), c.row);
		expectRow(SingleFreq::getXYZ_CIE_2DegForWavelen(c.wavelength), c.row);
		// Filled with -1 first, so that a component the call leaves unwritten shows up.
		Vec3<float> out(-1, -1, -1);
		SingleFreq::getXYZ_CIE_2DegForWavelen(c.wavelength, out);
		expectRow(out, c.row);
	}
	// The eight-lane form gives each lane's row, every case in every lane.
	const int n = (int)(sizeof(cases) / sizeof(cases[0]));
	// One shift for each of the 15 cases brings every wavelength into every lane once, with NaN
	// and infinity next to ordinary values.
	for(int shift = 0; shift < n; ++shift)
	{
		SpectralVector wl;
		for(int k = 0; k < 8; ++k)
			wl[k] = cases[(shift + k) % n].wavelength;
		int rows[8];
		SingleFreq::rowsForWavelengths(wl, rows);
		for(int k = 0; k < 8; ++k)
			EXPECT_EQ(rows[k], cases[(shift + k) % n].row) << "lane " << k << ", " << wl[k] << " nm";
	}
}

TEST(SingleFreq, PublishedRowsAreExact)
{
	for(const PublishedRow& r : published_rows)
	{
		SCOPED_TRACE(r.row);
		EXPECT_EQ(SingleFreq::reduced_xyz_data[r.row][0], r.x);
		EXPECT_EQ(SingleFreq::reduced_xyz_data[r.row][1], r.y);
		EXPECT_EQ(SingleFreq::reduced_xyz_data[r.row][2], r.z);
		// The float table must be the double table narrowed to float, or the two would give
		// different colours.
		for(int c = 0; c < 3; ++c)
			EXPECT_EQ(SingleFreq::reduced_xyz_data_f[r.row][c], (float)SingleFreq::reduced_xyz_data[r.row][c]);
	}
	// The spacing is 340 / 63, and its reciprocal is 63 / 340.
	EXPECT_EQ(SingleFreq::gap_width, 5.3968253f);
	EXPECT_EQ(SingleFreq::recip_gap_width, 0.18529412f);
}

// The built-in tables against the published 1 nm data, when the data folder is present.
TEST(SingleFreq, TablesMatchPublishedData)
{
	std::ifstream file(std::string(TAVRIN_SHARED_DIR) + "/data/cie/CIE_xyz_1931_2deg_1nm.csv");
	if(!file)
		TAVRIN_SKIP_WITHOUT_SHARED("CIE 1 nm table");
	std::map<int, std::array<double, 3>> data;
	std::string line;
	// The first line is dropped. The remaining lines must give 471 entries, as many as there are
	// whole wavelengths from 360 to 830.
	std::getline(file, line);
	while(std::getline(file, line))
	{
		// Commas become spaces so that the stream can read the four numbers one after another.
		std::replace(line.begin(), line.end(), ',', ' ');
		std::istringstream s(line);
		int wl;
		std::array<double, 3> v;
		s >> wl >> v[0] >> v[1] >> v[2];
		data[wl] = v;
	}
	ASSERT_EQ(data.size(), 471u);
	for(int i = 0; i < 64; ++i)
	{
		// Integer division takes the whole nanometre at or below the row's position: row 32 uses
		// 380 + 10880 / 63 = 380 + 172 = 552.
		const int wl = 380 + (340 * i) / 63;
		// The tolerance of half a unit in the seventh decimal allows for table values rounded to
		// seven places.
		for(int c = 0; c < 3; ++c)
			EXPECT_NEAR(SingleFreq::reduced_xyz_data[i][c], data[wl][c], 0.5e-7 + 1e-15) << wl << " nm";
	}
	for(int wl = 360; wl <= 830; ++wl)
		for(int c = 0; c < 3; ++c)
			EXPECT_EQ(SingleFreq::CIE_XYZ_curves_2_degree[wl - 360][c], data[wl][c]) << wl << " nm";
	// Row 471 comes after the one for 830 nm and must be all zero.
	for(int c = 0; c < 3; ++c)
		EXPECT_EQ(SingleFreq::CIE_XYZ_curves_2_degree[471][c], 0.0);
}

TEST(SingleFreq, LookupNeedsNoInstanceAndOldLookupNeedsOne)
{
	// Needs instance to be null on entry, so a test that sets it must reset it, as this one does
	// at the end.
	ASSERT_EQ(SingleFreq::instance, nullptr);
	expectRow(SingleFreq::getXYZ_CIE_2DegForWavelen(450.f), 13);

	SingleFreq::instance = new SingleFreq();
	expectRow(SingleFreq::getXYZ_CIE_2DegForWavelen(450.f), 13);
	// The cubic curves pass through the table rows, and are never negative.
	for(int row : {1, 13, 32, 39, 60})
	{
		const float wl = 380.f + row * SingleFreq::gap_width;
		const Vec3<float> v = SingleFreq::getXYZ_CIE_2DegForWavelenOld(wl);
		EXPECT_NEAR(v.x, SingleFreq::reduced_xyz_data[row][0], 1e-4) << row;
		EXPECT_NEAR(v.y, SingleFreq::reduced_xyz_data[row][1], 1e-4) << row;
		EXPECT_NEAR(v.z, SingleFreq::reduced_xyz_data[row][2], 1e-4) << row;
	}
	// The range goes 10 nm beyond both ends of the table, and the small step also lands between
	// rows, where a cubic curve could dip below zero.
	for(float wl = 370.f; wl <= 730.f; wl += 0.37f)
	{
		const Vec3<float> v = SingleFreq::getXYZ_CIE_2DegForWavelenOld(wl);
		ASSERT_TRUE(v.x >= 0 && v.y >= 0 && v.z >= 0) << wl;
	}
	delete SingleFreq::instance;
	// Delete leaves the pointer unchanged, so it is cleared by hand before the table lookup is
	// tried again without an instance.
	SingleFreq::instance = nullptr;
	expectRow(SingleFreq::getXYZ_CIE_2DegForWavelen(720.f), 63);
}

TEST(SingleFreq, LuminanceOfOneSample)
{
	const SpectralVector zero = SpectralVector::filled(0.f);
	SpectralVector wavelengths;
	for(int i = 0; i < 8; ++i)
		wavelengths[i] = 400.f + 37.f * i;
	EXPECT_EQ(Spectrum::estimateLuminance(wavelengths, zero), 0.f);

	const float w = 555.f;
	// All eight lanes hold the same wavelength and value, so a single table row supplies y for the
	// whole estimate. The product is formed in double and narrowed once.
	const float expected =
	    (float)(683.002 * 3.0000000000000004e-7 * (double)SingleFreq::getXYZ_CIE_2DegForWavelen(w).y);
	EXPECT_FLOAT_EQ(Spectrum::estimateLuminance(SpectralVector::filled(w), SpectralVector::filled(1.f)), expected);
}
