/*
 * Checks three sources of scattering values: a constant Lambertian BSDF, a table filled with
 * captured samples, and a measured BRDF read from a binary file. The captured table is filled,
 * queried, then written to a stream and rebuilt from it, and damaged streams must throw. The
 * measured data is generated here with known values in a temporary directory, so each lookup can
 * be checked by hand.
 */
#include "materials/Array4DStream.h"
#include "materials/LambertianIsotropicBSDF.h"
#include "materials/MatusikMeasuredBRDF.h"
#include "materials/MatusikMeasuredBRDFData.h"
#include "materials/MicroStructureSim.h"
#include "materials/ScatterCapturer.h"
#include "tests/utils/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

TEST(IsotropicBSDF, Lambertian)
{
	const LambertianIsotropicBSDF l;
	EXPECT_FLOAT_EQ(l.evaluate(500, 0.3f, 1.2f, 0, 2), 1.f / (float)M_PI);
	// The float 1.5707964 lies just above pi/2, so the first angle is already past the horizon.
	// The next check does the same with the second angle, and either one alone gives zero.
	EXPECT_EQ(l.evaluate(500, 1.5707964f, 0.2f, 0, 0), 0.f);
	EXPECT_EQ(l.evaluate(500, 0.2f, 2.f, 0, 0), 0.f);
	MicroStructureSim sim("");
	sim.run();
	sim.genGraphs("x");
	sim.buildBRDFFromCapturedData("y");
}

TEST(ScatterCapturer, AccumulatesEvaluatesAndRoundTrips)
{
	ScatterCapturer c(2, 3, 8, 8, 1000);
	const Vec4f dir = normalise(Vec4f(0.3f, 0.2f, 0.9f, 0));
	const float theta_out = std::acos(dir[2]), phi_out = std::atan2(dir[1], dir[0]);
	EXPECT_EQ(c.evaluate(450.f, 0.2f, theta_out, 0.f, phi_out), 0.f);
	for(float wl : {399.f, 700.f, 800.f})
		c.accumulateScatter(0, dir, wl, 1.f);
	c.accumulateScatter(5, dir, 450.f, 1.f); // theta bucket beyond the table: ignored
	for(const CaptureBucket& b : c.getBuckets().data)
		ASSERT_EQ(b.total, 0.f);
	c.accumulateScatter(0, dir, 450.f, 2.f);
	const float v = c.evaluate(450.f, 0.2f, theta_out, 0.f, phi_out);
	EXPECT_GT(v, 0.f);
	// Energy stays in the bucket that received it: another wavelength, an incident angle past pi/2
	// and a nearly opposite azimuth each read zero.
	EXPECT_EQ(c.evaluate(650.f, 0.2f, theta_out, 0.f, phi_out), 0.f);
	EXPECT_EQ(c.evaluate(450.f, 1.6f, theta_out, 0.f, phi_out), 0.f);
	EXPECT_EQ(c.evaluate(450.f, 0.2f, theta_out, 0.f, phi_out + 3.f), 0.f);

	std::ostringstream out;
	c.serialise(out);
	const std::string bytes = out.str();
	// Five 4-byte header words, then 2 * 3 * 8 * 8 = 384 buckets of 20 bytes, then 4 closing
	// bytes: 7704 in total.
	EXPECT_EQ(bytes.size(), 20u + 2 * 3 * 8 * 8 * 20 + 4);
	// Reserved bytes travel with the stream.
	std::string marked = bytes;
	marked[20 + 3] = 'R';
	std::istringstream in(marked);
	const ScatterCapturer back(in);
	EXPECT_EQ(back.getNumSamples(), 1000);
	EXPECT_EQ(back.getBuckets().data[0].reserved[3], 'R');
	EXPECT_EQ(back.evaluate(450.f, 0.2f, theta_out, 0.f, phi_out), v);
	std::ostringstream again;
	back.serialise(again);
	EXPECT_EQ(again.str(), marked);

	std::ostringstream bad;
	bad.setstate(std::ios::badbit);
	EXPECT_THROW(c.serialise(bad), StreamUtils::StreamUtilsExcep);
}

TEST(ScatterCapturer, CorruptStreamsAreRefused)
{
	std::ostringstream out;
	ScatterCapturer(1, 2, 2, 2, 10).serialise(out);
	const std::string good = out.str();
	// The full stream is 20 + 8 * 20 + 4 = 184 bytes. The cuts fall inside the header, the last
	// bucket and the closing 4 bytes, so each stage of reading meets a short stream.
	std::vector<std::string> cases = {good.substr(0, 10), good.substr(0, good.size() - 10),
	                                  good.substr(0, good.size() - 2)};
	std::string mismatch = good; // C different from the product of the dimensions
	const uint32_t seven = 7;
	std::memcpy(&mismatch[16], &seven, 4);
	cases.push_back(mismatch);
	std::string huge = good; // dimensions and count far beyond the stream
	const uint32_t big = 0x10000;
	for(int i = 0; i < 4; ++i)
		std::memcpy(&huge[4 * i], i < 2 ? &big : &seven, 4);
	// This product wraps to 0 in 32 bits, so the stored count agrees with a wrapped product of the
	// dimensions. A reader comparing in 32 bits would accept it.
	const uint32_t product = 0x10000u * 0x10000u * 7 * 7;
	std::memcpy(&huge[16], &product, 4);
	cases.push_back(huge);
	for(const std::string& s : cases)
	{
		std::istringstream in(s);
		EXPECT_THROW(ScatterCapturer c(in), StreamUtils::StreamUtilsExcep) << s.size();
	}
}

TEST(MatusikMeasuredBRDF, LookupChannelsAndShortFiles)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const size_t n = MatusikMeasuredBRDF::num_samples_per_channel;
	std::vector<double> samples(3 * n);
	for(size_t i = 0; i < n; ++i)
	{
		// Red, green and blue fill consecutive blocks of n values. Dividing by the channel scales
		// here makes red read back as 1 to 7, green as 2 and blue as 3.
		samples[i] = 1500.0 * (1 + i % 7);
		samples[i + n] = 1500.0 / 1.15 * 2;
		samples[i + 2 * n] = 1500.0 / 1.66 * 3;
	}
	samples[0] = -1.0; // a missing measurement
	const int32_t dims[3] = {90, 90, 180};
	const std::string path = dir.path + "/brdf.binary";
	{
		std::ofstream f(path, std::ios::binary);
		f.write(reinterpret_cast<const char*>(dims), sizeof(dims));
		f.write(reinterpret_cast<const char*>(samples.data()), (std::streamsize)(samples.size() * 8));
	}
	const MatusikMeasuredBRDF b(path);
	double r, g, bl;
	b.evaluate(0.0, 0.0, 0.0, 0.0, r, g, bl); // normal incidence and exitance: index 0
	EXPECT_EQ(r, 0.0);
	EXPECT_NEAR(g, 2.0, 1e-12);
	EXPECT_NEAR(bl, 3.0, 1e-12);
	// The wavelength selects a channel: 450 reads blue, 500 and 600 read green, and 650 reads red,
	// which is zero because the negative sample at index 0 is reported as 0.
	EXPECT_FLOAT_EQ(b.evaluate(450.f, 0.f, 0.f, 0.f, 0.f), 3.f);
	EXPECT_FLOAT_EQ(b.evaluate(500.f, 0.f, 0.f, 0.f, 0.f), 2.f);
	EXPECT_FLOAT_EQ(b.evaluate(600.f, 0.f, 0.f, 0.f, 0.f), 2.f);
	EXPECT_EQ(b.evaluate(650.f, 0.f, 0.f, 0.f, 0.f), 0.f);
	// Away from the normal another cell is read: the red block's pattern 1..7, scaled by 1/1500.
	b.evaluate(0.7, 0.2, 0.5, 2.5, r, g, bl);
	EXPECT_GE(r, 1.0);
	EXPECT_LE(r, 7.0);
	EXPECT_EQ(r, std::round(r));
	EXPECT_EQ(b.evaluate(550.f, 1.5707964f, 0.f, 0.f, 0.f), 0.f);
	EXPECT_EQ(b.evaluate(550.f, 0.f, 1.5707964f, 0.f, 0.f), 0.f);

	const double axis[3] = {0, 0, 1}, v[3] = {1, 0, 0};
	double out[3];
	rotate_vector(v, axis, M_PI / 2, out);
	EXPECT_NEAR(out[0], 0, 1e-12);
	EXPECT_NEAR(out[1], 1, 1e-12);

	// A short file is refused.
	const std::string short_path = dir.path + "/short.binary";
	{
		std::ofstream f(short_path, std::ios::binary);
		f.write(reinterpret_cast<const char*>(dims), sizeof(dims));
		f.write(reinterpret_cast<const char*>(samples.data()), 1000 * 8);
	}
	MatusikMeasuredBRDFData cache;
	try
	{
		cache.getMeasuredBRDF(short_path);
		ADD_FAILURE();
	}
	catch(const MatusikMeasuredBRDFDataExcep& e)
	{
		EXPECT_EQ(e.what(), "MatusikMeasuredBRDFExcep: Parse error while parsing file '" + short_path + "'");
	}
	EXPECT_EQ(cache.getMeasuredBRDF(path), cache.getMeasuredBRDF(path));
}
