/*
 * Builds the interpolated colour matching curves and checks them against the nearest-row lookup.
 * The constructor creates the spectrum, the older lookup reads it through the instance, and test
 * runs both lookups through the same integration before plotting the table against the full
 * observer.
 */
#include "spectral/SingleFreq.h"

#include "utils/ConPrint.h"
#include "utils/Plotter.h"
#include "utils/StringUtils.h"
#include "utils/Timer.h"

#include <algorithm>

SingleFreq::SingleFreq()
    : xyz_curves(buildXYZ2DegRegular3Spectrum())
{
}

SingleFreq::~SingleFreq() = default;

Reference<Regular3Spectrum> SingleFreq::buildXYZ2DegRegular3Spectrum()
{
	// The range and count must match the table: 64 rows over 340 nm lie about 5.4 nm apart, and 3
	// * 64 consecutive doubles are read.
	return Reference<Regular3Spectrum>(new Regular3Spectrum(380.f, 720.f, 64, &reduced_xyz_data[0][0], 1.0f));
}

Vec3<float> SingleFreq::getXYZ_CIE_2DegForWavelenOld(float wavelength)
{
	const Vec3<float> v = instance->xyz_curves->getValue(wavelength);
	// The cubic can dip below zero between rows where the curve is near zero.
	return Vec3<float>(std::max(v.x, 0.f), std::max(v.y, 0.f), std::max(v.z, 0.f));
}

namespace
{
template <class Lookup>
void integrateAndPrint(Lookup lookup)
{
	const Timer timer;
	double sum[3] = {0, 0, 0};
	const int n = 10000000;
	for(int k = 0; k < n; ++k)
	{
		const Vec3<float> v = lookup((float)(400.0 + 300.0 * k / n));
		sum[0] += v.x;
		sum[1] += v.y;
		sum[2] += v.z;
	}
	conPrint("Elapsed: " + timer.elapsedString());
	const char* const names[3] = {"sum.x", "sum.y", "sum.z"};
	// 3e-5 is the sample spacing, 300 nm / 10000000, which turns the sum into an integral.
	for(int c = 0; c < 3; ++c)
		conPrint(std::string(names[c]) + ": " + doubleToString(sum[c] * 3e-5, 5));
}
} // namespace

void SingleFreq::test()
{
	conPrint("SingleFreq::test()");
	instance = new SingleFreq();
	integrateAndPrint([](float wl) { return getXYZ_CIE_2DegForWavelenOld(wl); });
	integrateAndPrint([](float wl) { return getXYZ_CIE_2DegForWavelen(wl); });
	delete instance;
	// The plot below can do without the instance, as it uses only the nearest-row lookup.
	instance = nullptr;

	std::vector<Plotter::DataSet> sets(6);
	const char* const titles[6] = {"X", "Y", "Z", "reduced X", "reduced Y", "reduced Z"};
	for(int i = 0; i < 6; ++i)
		sets[i].title = titles[i];
	for(int wl = 400; wl < 700; ++wl)
	{
		// Row 0 is 360 nm, so 400 nm reads row 40.
		const double* full = CIE_XYZ_curves_2_degree[wl - 360];
		const Vec3<float> reduced = getXYZ_CIE_2DegForWavelen((float)wl);
		const float values[6] = {(float)full[0], (float)full[1], (float)full[2], reduced.x, reduced.y, reduced.z};
		for(int i = 0; i < 6; ++i)
			sets[i].points.push_back(Vec2<float>((float)wl, values[i]));
	}
	Plotter::plot("XYZ.png", "XYZ", "wavelength(nm)", "", sets);
}
