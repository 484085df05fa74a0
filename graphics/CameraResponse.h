#pragma once

#include "spectral/SpectrumGraph.h"

#include <string>

// A camera's response: for each of R, G, B the brightness in [0, 1] as a function of the
// normalised irradiance E. Read from a text file: lines starting with "#" are comments, blank lines
// are skipped, every other line holds four reals E R G B with E strictly increasing and every
// value in [0, 1]; at least 2 data lines. Each channel is tabulated into a SpectrumGraph over
// E (the "wavelength" axis). Errors: ToneMapperExcep "Failed to open file '<path>' for reading."
// or "Invalid response function file '<path>': <reason>".
class CameraResponse
{
public:
	// Reads the curves of the file.
	explicit CameraResponse(const std::string& path);

	// The curve of channel (0 = R, 1 = G, 2 = B) at e, e clamped to the domain.
	float eval(unsigned int channel, float e) const;

	float getMinE() const { return min_e; }
	float getMaxE() const { return max_e; }

	// Number of table entries per channel.
	static constexpr int TABLE_SIZE = 1024;

private:
	static void readCurve(const std::string& path, SpectrumGraph curves[3], float& min_e, float& max_e);

	SpectrumGraph curves[3];
	float min_e;
	float max_e;
};
