/*
 * Builds the whole point table in one call. For each dimension it forms direction numbers V, from
 * a fixed rule for the first dimension and from one file row for each later one, then runs through
 * the points with one XOR per step. Rows are read in sequence, so row order in the file decides
 * which dimension gets which numbers.
 */
#include "spectral/SobolPoints.h"

#include "spectral/SobolSequenceExcep.h"

#include <bit>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

double** sobol_points(unsigned int N, unsigned int D, const char* path)
{
	std::ifstream infile(path);
	if(!infile)
		throw SobolSequenceExcep("Input file containing direction numbers cannot be found!");
	infile.ignore(1000, '\n');

	// L = ceil(log2 N): the bits any index below N needs.
	const unsigned int L = N > 1 ? (unsigned int)std::bit_width(N - 1) : 0;
	// C[i] is the position, counted from 1, of the lowest zero bit of i: C[0] = 1, C[1] = 2, C[3]
	// = 3. For i below N - 1 it stays within L, so V[C[i]] exists.
	std::vector<unsigned int> C(N);
	for(unsigned int i = 0; i < N; ++i)
		C[i] = (unsigned int)std::countr_one(i) + 1;

	// Filled into a vector of rows first, so that a throw frees everything.
	std::vector<std::unique_ptr<double[]>> rows(N);
	for(unsigned int i = 0; i < N; ++i)
		rows[i] = std::make_unique<double[]>(D > 0 ? D : 1);
	for(unsigned int i = 0; i < N && D > 0; ++i)
		rows[i][0] = 0.0;

	std::vector<uint32_t> V(L + 1);
	for(unsigned int j = 0; j < D; ++j)
	{
		std::fill(V.begin(), V.end(), 0u);
		if(j == 0)
			for(unsigned int k = 1; k <= L; ++k)
				V[k] = 1u << (32 - k);
		else
		{
			// s = 0 has to be refused because s - 1 would wrap in the recurrence below, and the
			// upper bound holds before s sizes m.
			unsigned int d, s, a;
			if(!(infile >> d >> s >> a) || s == 0 || s > 32)
				throw SobolSequenceExcep("Bad or missing row for dimension " + std::to_string(j + 1) +
				                         " in direction-number file '" + path + "'.");
			std::vector<uint32_t> m(s + 1);
			// All s numbers are read even when only L are used, which leaves the stream at the
			// next row.
			for(unsigned int k = 1; k <= s; ++k)
				if(!(infile >> m[k]))
					throw SobolSequenceExcep("Bad or missing row for dimension " + std::to_string(j + 1) +
					                         " in direction-number file '" + path + "'.");
			if(L <= s)
				for(unsigned int k = 1; k <= L; ++k)
					V[k] = m[k] << (32 - k);
			else
			{
				for(unsigned int k = 1; k <= s; ++k)
					V[k] = m[k] << (32 - k);
				for(unsigned int k = s + 1; k <= L; ++k)
				{
					// With s = 2, a = 1 and m = 1, 3: V[3] = V[1] ^ (V[1] >> 2) ^ V[2] =
					// 0x80000000 ^ 0x20000000 ^ 0xC0000000 = 0x60000000.
					V[k] = V[k - s] ^ (V[k - s] >> s);
					for(unsigned int l = 1; l <= s - 1; ++l)
						V[k] ^= ((a >> (s - 1 - l)) & 1) * V[k - l];
				}
			}
		}
		uint32_t X = 0;
		rows[0][j] = 0.0;
		for(unsigned int i = 1; i < N; ++i)
		{
			// Consecutive Gray codes differ in one bit, so one XOR moves to the next point.
			// Dimension 0 runs 0, 0.5, 0.75, 0.25.
			X ^= V[C[i - 1]];
			rows[i][j] = (double)X / 4294967296.0;
		}
	}

	// Allocated while rows still owns the data; the releases after it cannot throw.
	double** points = new double*[N];
	for(unsigned int i = 0; i < N; ++i)
		points[i] = rows[i].release();
	return points;
}
