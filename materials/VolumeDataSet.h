#pragma once

#include "materials/VolumeDataSetExcep.h"
#include "utils/Vec3.h"

#include <cstdint>
#include <string>
#include <vector>

// A regular grid of signed 16-bit samples (x fastest, then y, then z) from a raw little-endian file of exactly
// width * height * depth samples, looked up by nearest cell at a point of the unit cube (outside points read
// the nearest boundary cell), scaled by 1/2048. The constructor throws VolumeDataSetExcep
// "Parse error while parsing file '<path>'." for a missing, unreadable or short file, and a VolumeDataSetExcep
// for sizes that are not positive.
class VolumeDataSet
{
public:
	VolumeDataSet(const std::string& path, int32_t width, int32_t height, int32_t depth);
	~VolumeDataSet();

	double eval(const Vec3<double>& p) const;

private:
	std::vector<int16_t> voxels;
	int32_t width;
	int32_t height;
	int32_t depth;
};
