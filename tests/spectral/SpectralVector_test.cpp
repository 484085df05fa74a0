/*
 * Checks the two eight-float types through their public operators: text output, element-wise
 * arithmetic and clamping between scalars and vectors, and filling from a wavelength table. Both
 * types go through the same table lookup and must come out equal.
 */
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/Array2d.h"
#include "utils/InterpolatedTable.h"

#include <gtest/gtest.h>

TEST(SpectralVector, ToStringPrintsEachElementWithATrailingSpace)
{
	const std::string zeros = "0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 0.000000 ";
	EXPECT_EQ(SpectralVector::filled(0.f).toString(), zeros);
	EXPECT_EQ(PolarisationVec::filled(0.f).toString(), zeros);

	PolarisationVec p = PolarisationVec::filled(1.f);
	p[7] = 100.f;
	EXPECT_EQ(p.toString(), "1.000000 1.000000 1.000000 1.000000 1.000000 1.000000 1.000000 100.000000 ");
}

TEST(SpectralVector, ElementWiseArithmeticAndClamping)
{
	SpectralVector a, b;
	for(int i = 0; i < 8; ++i)
	{
		a[i] = (float)i;
		b[i] = 2.f;
	}
	PolarisationVec w = PolarisationVec::filled(0.5f);
	w *= a; // a throughput weighted by spectral values
	for(int i = 0; i < 8; ++i)
	{
		EXPECT_EQ((a + b)[i], i + 2.f);
		EXPECT_EQ((a - b)[i], i - 2.f);
		EXPECT_EQ((a * b)[i], i * 2.f);
		EXPECT_EQ((a / b)[i], i / 2.f);
		EXPECT_EQ((a * 3.f)[i], i * 3.f);
		EXPECT_EQ((3.f * a)[i], i * 3.f);
		EXPECT_EQ((a / 4.f)[i], i / 4.f);
		EXPECT_EQ(a.min(3.f)[i], std::min(i, 3));
		EXPECT_EQ(a.max(3.f)[i], std::max(i, 3));
		EXPECT_EQ(a.min(b)[i], std::min(i, 2));
		EXPECT_EQ(a.max(b)[i], std::max(i, 2));
		EXPECT_EQ(w[i], 0.5f * i);
	}
	// 0 + 1 + ... + 7 = 28, which a float holds exactly, so exact equality is valid here.
	EXPECT_EQ(a.sum(), 28.f);
}

// The foundation's bilinear wavelength table fills both eight-float types.
TEST(SpectralVector, FilledByInterpolatedTable)
{
	// Columns lie 100 nm apart, the 400 nm range divided by the four columns: 500 nm falls on
	// column 1 and 600 nm on column 2. The table's limits are in metres, while the lookup takes
	// nanometres. The second coordinate is 0, so the 10 * y part adds nothing.
	Array2d<float> values(4, 2);
	for(size_t x = 0; x < 4; ++x)
		for(size_t y = 0; y < 2; ++y)
			values.elem(x, y) = (float)(x + 10 * y);
	const InterpolatedTable table(values, 400e-9f, 800e-9f, 0.f, 2.f);
	SpectralVector wl = SpectralVector::filled(500.f), out_s;
	wl[3] = 600.f;
	PolarisationVec out_p;
	table.getValues(wl, 0.f, out_p);
	table.getValues(wl, 0.f, out_s);
	for(int i = 0; i < 8; ++i)
	{
		EXPECT_FLOAT_EQ(out_p[i], i == 3 ? 2.f : 1.f) << i;
		EXPECT_EQ(out_s[i], out_p[i]);
	}
}
