#pragma once

#include <string>
#include <vector>

namespace SmartPT
{

// One light-path hit recorded at a disc: the CIE XYZ colour of the path weight and the arrival direction
// as (azimuth / 2 pi in [0, 1), polar angle from +z / pi in [0, 1]).
struct Hit
{
	float X, Y, Z;
	float u, v;
};

// The hits recorded at one disc.
class SPTCellData
{
public:
	SPTCellData();
	~SPTCellData();

	// The hits as an 800 x 800 picture over (u, v) (later hits replace earlier ones in a pixel), normalised
	// and converted to sRGB for the white point (0.33, 0.33). Throws Tavrin::Exception when it cannot write.
	void plot(const std::string& path) const;

	std::vector<Hit> hits;
};

} // namespace SmartPT
