/*
 * Loads a raw voxel file into memory and answers point lookups from it. The constructor checks the
 * dimensions, then the kind of file, then its size, and allocates last. After that eval reads the
 * grid without changing it.
 */
#include "materials/VolumeDataSet.h"

#include "utils/FileUtils.h"

#include <algorithm>
#include <cmath>
#include <fstream>

VolumeDataSet::VolumeDataSet(const std::string& path, int32_t width_, int32_t height_, int32_t depth_)
    : width(width_)
    , height(height_)
    , depth(depth_)
{
	if(width <= 0 || height <= 0 || depth <= 0)
		throw VolumeDataSetExcep("Invalid volume size " + std::to_string(width) + " x " + std::to_string(height) +
		                         " x " + std::to_string(depth) + " for file '" + path + "'.");
	// Widened before multiplying: 2048 cubed is 8589934592, too large for 32 bits.
	const uint64_t count = (uint64_t)width * (uint64_t)height * (uint64_t)depth;
	const std::string parse_error = "Parse error while parsing file '" + path + "'.";
	// A FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw VolumeDataSetExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	std::ifstream file(path, std::ios::binary);
	if(!file)
		throw VolumeDataSetExcep(parse_error);
	// Refuse a short file before allocating for it.
	file.seekg(0, std::ios::end);
	const std::streamoff size = file.tellg();
	file.seekg(0);
	// Halving the size avoids doubling count. A longer file passes, and its tail is not read.
	if(size < 0 || !file || (uint64_t)size / 2 < count)
		throw VolumeDataSetExcep(parse_error);
	voxels.assign(count, 0);
	file.read(reinterpret_cast<char*>(voxels.data()), (std::streamsize)(count * 2));
	if(!file || file.gcount() != (std::streamsize)(count * 2))
		throw VolumeDataSetExcep(parse_error);
}

VolumeDataSet::~VolumeDataSet() {}

namespace
{

int64_t cellIndex(double p, int32_t n)
{
	// With n = 4, p = 0.5 gives cell 2, and p = 1 gives 4, which is clamped to 3. Negative and NaN
	// values give 0, decided before the integer cast.
	const double f = std::floor((double)n * p);
	if(!(f >= 0))
		return 0;
	return f > (double)(n - 1) ? n - 1 : (int64_t)f;
}

} // namespace

double VolumeDataSet::eval(const Vec3<double>& p) const
{
	const int64_t ix = cellIndex(p.x, width), iy = cellIndex(p.y, height), iz = cellIndex(p.z, depth);
	return voxels[(size_t)(ix + (int64_t)width * iy + (int64_t)width * height * iz)] * 0.00048828125;
}
