#pragma once

#include "utils/Array2d.h"

#include <string>
#include <vector>

// One IES LM-63 photometric profile (type C, TILT=NONE, vertical angles 0 to 90 degrees), its candela table
// rescaled so that its sin-weighted integral over the lower hemisphere is 2 pi (an isotropic profile reads 1).
// Immutable after construction; lookups are const, allocation-free and thread-safe.
class IESDatum
{
public:
	// Reads and normalises the file; throws IESDatumExcep.
	explicit IESDatum(const std::string& path);
	~IESDatum();

	IESDatum(const IESDatum&) = delete;
	IESDatum& operator=(const IESDatum&) = delete;

	double getTotalLuminousFlux() const { return total_flux; }

	// Angles in radians: vertical from the luminaire's downward axis, then horizontal.
	double getNormalisedLuminousIntensity(double vertical_angle, double horizontal_angle) const;

private:
	double total_flux;
	Array2d<float> candela_table; // element (h, v): horizontal index h, vertical index v
	std::vector<float> horizontal_angles_deg;
	std::vector<float> vertical_angles_deg;
};
