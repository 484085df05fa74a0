/*
 * Writes small binary BRDF files and checks what the reader makes of them. fileBytes puts values
 * from valueAt behind a header, so the expected result of evaluate follows from the bucket
 * indices, and a chi-square test compares the sampler with samplingPD. The second test gives
 * malformed files to the reader, directly and through the cache, and then an empty table.
 */
#include "tests/spectral/ChiSquare.h"

#include "materials/MeasuredBRDF.h"
#include "materials/MeasuredBRDFData.h"
#include "tests/utils/TempDir.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace
{

const int K = 2, J = 3, L = 4, M = 8;

float valueAt(int k, int i, int t, int p)
{
	// The base of at least 0.01 keeps each entry above 0, so a 0 from evaluate can't be mistaken
	// for a stored value. Steps of 7, 3 and 1 modulo 5 make neighbouring buckets differ.
	return 0.01f * (1 + k) + 0.1f * (float)((i * 7 + t * 3 + p) % 5);
}

std::string fileBytes(const int32_t counts[4], size_t num_values, uint32_t magic = MeasuredBRDF::MAGIC_NUM)
{
	std::string s(reinterpret_cast<const char*>(&magic), 4);
	s.append(reinterpret_cast<const char*>(counts), 16);
	for(size_t n = 0; n < num_values; ++n)
	{
		// p varies fastest, then t, i and k: n = 100 gives p = 4, t = 0, i = 0, k = 1.
		const int p = (int)(n % M), t = (int)(n / M % L), i = (int)(n / (M * L) % J), k = (int)(n / (M * L * J));
		const float v = valueAt(k, i, t, p);
		s.append(reinterpret_cast<const char*>(&v), 4);
	}
	return s;
}

std::string write(const TempDir& dir, const std::string& name, const std::string& bytes)
{
	const std::string path = dir.path + "/" + name;
	// The temporary stream closes at the end of this statement, so the bytes are flushed before
	// the path is returned.
	std::ofstream(path, std::ios::binary).write(bytes.data(), (std::streamsize)bytes.size());
	return path;
}

const int32_t good_counts[4] = {K, J, L, M};

} // namespace

TEST(MeasuredBRDF, ReadsEvaluatesAndSamples)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const std::string path = write(dir, "m.bin", fileBytes(good_counts, K * J * L * M));
	testing::internal::CaptureStdout();
	const MeasuredBRDF b(path);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "num_wavelength_buckets: 2\nnum_theta_in_buckets: 3\n"
	                                                  "num_theta_out_buckets: 4\nnum_phi_out_buckets: 8\n");
	const float q = 1.5707964f, f = 6.2831855f;
	// 0.4 * 3 = 1.2 gives i = 1, 0.6 * 4 = 2.4 gives t = 2, and the azimuth difference 0.3 * 8 =
	// 2.4 gives p = 2.
	EXPECT_EQ(b.evaluate(450.f, 0.4f * q, 0.3f, 0.6f * q, 0.3f + 0.3f * f), valueAt(0, 1, 2, 2));
	// The difference of -0.1 wraps to about 6.18, and 6.18 / 6.28 * 8 = 7.87 falls in the last
	// bucket.
	EXPECT_EQ(b.evaluate(600.f, 0.9f * q, 1.f, 0.1f, 1.f - 0.1f), valueAt(1, 2, 0, 7)); // dphi -0.1
	EXPECT_EQ(b.evaluate(700.f, 0.1f, 0, 0.1f, 0.1f), 0.f);
	EXPECT_EQ(b.evaluate(500.f, q, 0, 0.1f, 0.1f), 0.f);
	EXPECT_EQ(b.evaluate(500.f, 0.1f, 0, -0.1f, 0.1f), 0.f);
	EXPECT_EQ(b.samplingPD(500.f, 0.3f, 0.f, 1.f), 0.f);
	EXPECT_EQ(b.samplingPD(500.f, 2.f, 0.5f, 1.f), 0.f); // incident angle outside the table

	// Histogram of sampled (theta_out, dphi) cells against samplingPD integrated over each cell.
	const float theta_in = 0.5f;
	const int nt = 8, np = 8, num = 60000;
	std::vector<double> observed(nt * np, 0.0), expected(nt * np, 0.0);
	for(int a = 0; a < nt; ++a)
		for(int c = 0; c < np; ++c)
			for(int i = 0; i < 8; ++i)
				for(int j = 0; j < 8; ++j)
				{
					// Midpoint rule over 8 x 8 points per cell. samplingPD is a density per solid
					// angle, hence the factor sin(th).
					const double th = (a + (i + 0.5) / 8) / nt * q, ph = (c + (j + 0.5) / 8) / np * f;
					expected[a * np + c] += b.samplingPD(500.f, theta_in, (float)th, (float)ph) * std::sin(th) *
					                        (q / nt / 8) * (f / np / 8) * num;
				}
	MTwister rng(3);
	for(int s = 0; s < num; ++s)
	{
		float th, ph;
		b.sample(Vec2<float>(rng.unitRandom(), rng.unitRandom()), 500.f, theta_in, th, ph);
		// The min keeps an angle at the very top of its range in the last bin instead of one past
		// it.
		observed[std::min(nt - 1, (int)(th / q * nt)) * np + std::min(np - 1, (int)(ph / f * np))] += 1;
	}
	EXPECT_CHI_SQUARE_OK(chi_square::compare(observed, expected));
}

TEST(MeasuredBRDF, BadFilesAreRefused)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const std::string short_path = write(dir, "short.bin", fileBytes(good_counts, K * J * L * M - 1));
	testing::internal::CaptureStdout();
	try
	{
		MeasuredBRDF b(short_path);
		ADD_FAILURE();
	}
	catch(const MeasuredBRDFExcep& e)
	{
		EXPECT_EQ(e.what(), "Parse error while parsing file '" + short_path + "'");
	}
	const int32_t huge[4] = {65536, 65536, 65536, 65536}; // the product wraps to 0 in 32 and in 64 bits
	const int32_t negative[4] = {2, -1, 4, 8};
	MeasuredBRDFData cache;
	for(const std::string& path :
	    {write(dir, "huge.bin", fileBytes(huge, 4)), write(dir, "neg.bin", fileBytes(negative, 0)),
	     write(dir, "magic.bin", fileBytes(good_counts, 64, 77)), write(dir, "empty.bin", "")})
	{
		try
		{
			cache.getMeasuredBRDF(path);
			ADD_FAILURE() << path;
		}
		catch(const MeasuredBRDFDataExcep& e)
		{
			EXPECT_EQ(e.what().rfind("MeasuredBRDFExcep: ", 0), 0u);
		}
	}
	// Zero counts: an empty table, no distributions; a loaded BRDF is cached.
	const int32_t zero[4] = {2, 0, 4, 8};
	// A count of 0 calls for no values, so the 20-byte header alone is a complete file.
	const std::string zero_path = write(dir, "zero.bin", fileBytes(zero, 0));
	MeasuredBRDF* z = cache.getMeasuredBRDF(zero_path);
	EXPECT_EQ(cache.getMeasuredBRDF(zero_path), z);
	EXPECT_EQ(z->evaluate(500.f, 0.1f, 0, 0.1f, 0.1f), 0.f);
	testing::internal::GetCapturedStdout();
}
