/*
 * Compares sobol_points(), which reads direction numbers from a file and returns N rows of D
 * coordinates, with the state of a SobolSequence, and checks that a missing or incomplete file
 * throws. The input files are written to a temporary directory, and the caller must free the
 * returned rows and then the outer array.
 */
#include "spectral/SobolPoints.h"
#include "spectral/SobolSequence.h"
#include "tests/utils/TempDir.h"
#include "utils/MTwister.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{

void freePoints(double** p, unsigned int n)
{
	for(unsigned int i = 0; i < n; ++i)
		delete[] p[i];
	delete[] p;
}

} // namespace

TEST(SobolPoints, MatchesTheSobolSequenceState)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	const std::string path = dir.path + "/new-joe-kuo.txt";
	// The unnamed stream is destroyed at the end of this statement, which flushes and closes the
	// file before it is read.
	std::ofstream(path) << SobolSequence::direction_table;

	const unsigned int N = 100, D = 8;
	double** p = sobol_points(N, D, path.c_str());
	MTwister rng(1);
	SobolSequence seq(N, D, rng);
	std::vector<float> out(D);
	for(unsigned int i = 0; i < N; ++i)
	{
		// Advances the sequence, so it must run once per point before getState() is read. Dividing
		// that integer state by 2^32 gives the coordinate exactly.
		seq.evalPoints(out.data());
		for(unsigned int d = 0; d < D; ++d)
			EXPECT_EQ(p[i][d], (double)seq.getState()[d] / 4294967296.0) << i << " " << d;
	}
	freePoints(p, N);
}

TEST(SobolPoints, MissingOrShortFilesThrow)
{
	TempDir dir;
	ASSERT_FALSE(dir.path.empty());
	try
	{
		sobol_points(4, 2, (dir.path + "/absent.txt").c_str());
		FAIL();
	}
	catch(const SobolSequenceExcep& e)
	{
		EXPECT_EQ(e.what(), "Input file containing direction numbers cannot be found!");
	}
	const std::string path = dir.path + "/short.txt";
	std::ofstream(path) << "d       s       a       m_i\n2 1 0 1\n3 2 1 1\n";
	// The row for d = 3 states s = 2 but lists one m_i value, so three dimensions throw while two
	// still work.
	EXPECT_THROW(sobol_points(16, 3, path.c_str()), SobolSequenceExcep);
	double** p = sobol_points(16, 2, path.c_str());
	EXPECT_EQ(p[1][1], 0.5);
	freePoints(p, 16);
}
