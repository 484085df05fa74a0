/*
 * Loads a tabulated BRDF into one flat array and looks it up by half and difference angles. The
 * double overload of evaluate turns a pair of directions into three bin indices and reads the
 * three colour blocks at the same offset; the float overload then picks one of those colours by
 * wavelength. Nothing is interpolated: a lookup returns the sample of the bin it falls in.
 */
#include "materials/MatusikMeasuredBRDF.h"

#include "spectral/CheckedStreamRead.h"
#include "utils/FileUtils.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace
{

constexpr double half_pi = 1.5707963267948966;

void normalise(double v[3])
{
	const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
	for(int i = 0; i < 3; ++i)
		v[i] /= l;
}

// Bin edges grow with the square of the index, so bins are finest near the normal. A theta_half of
// pi/8 gives sqrt(0.25 * 8100) = 45, and pi/2 gives 90, which is clamped to 89.
int thetaHalfIndex(double theta_half)
{
	if(theta_half <= 0.0)
		return 0;
	return std::clamp((int)std::sqrt(theta_half / half_pi * 90.0 * 90.0), 0, 89);
}

int thetaDiffIndex(double theta_diff)
{
	const int i = (int)(theta_diff / half_pi * 90.0);
	return i < 0 ? 0 : (i > 88 ? 89 : i);
}

// The table covers half a turn: swapping the two directions shifts phi_diff by pi, and a
// reciprocal BRDF keeps its value. Negative angles are therefore folded up by pi, so -pi/2 lands
// in bin 90 just as pi/2 does.
int phiDiffIndex(double phi_diff)
{
	if(phi_diff < 0.0)
		phi_diff += M_PI;
	return std::clamp((int)(phi_diff / M_PI * 360.0 * 0.5), 0, 179);
}

} // namespace

void rotate_vector(const double v[3], const double axis[3], double angle, double out[3])
{
	const double c = std::cos(angle), s = std::sin(angle);
	const double d = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
	const double cr[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
	                      axis[0] * v[1] - axis[1] * v[0]};
	for(int i = 0; i < 3; ++i)
		out[i] = v[i] * c + axis[i] * d * (1.0 - c) + cr[i] * s;
}

MatusikMeasuredBRDF::MatusikMeasuredBRDF(const std::string& path)
{
	// A FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw MatusikMeasuredBRDFExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	std::ifstream file(path, std::ios::binary);
	if(!file)
		throw MatusikMeasuredBRDFExcep("Failed to open file '" + path + "' for reading.");
	int32_t dims[3];
	for(int32_t& d : dims)
		if(!CheckedStreamRead::readValue(file, d))
			throw MatusikMeasuredBRDFExcep("Parse error while parsing file '" + path + "'");
	if(!CheckedStreamRead::readArray(file, 3 * num_samples_per_channel, samples))
		throw MatusikMeasuredBRDFExcep("Parse error while parsing file '" + path + "'");
}

void MatusikMeasuredBRDF::evaluate(double theta_in, double phi_in, double theta_out, double phi_out, double& red,
                                   double& green, double& blue) const
{
	double in[3] = {std::sin(theta_in) * std::cos(phi_in), std::sin(theta_in) * std::sin(phi_in), std::cos(theta_in)};
	const double out[3] = {std::sin(theta_out) * std::cos(phi_out), std::sin(theta_out) * std::sin(phi_out),
	                       std::cos(theta_out)};
	double half[3] = {(in[0] + out[0]) / 2, (in[1] + out[1]) / 2, (in[2] + out[2]) / 2};
	normalise(half);
	const double theta_half = std::acos(std::clamp(half[2], -1.0, 1.0));
	const double phi_half = std::atan2(half[1], half[0]);
	normalise(in);
	const double z_axis[3] = {0, 0, 1}, y_axis[3] = {0, 1, 0};
	double tmp[3], diff[3];
	// Carries the incoming direction into the frame where the half vector is the z axis. The
	// azimuth must be undone first, because the turn about y removes the tilt only once the half
	// vector lies in the xz plane.
	rotate_vector(in, z_axis, -phi_half, tmp);
	rotate_vector(tmp, y_axis, -theta_half, diff);
	const double theta_diff = std::acos(std::clamp(diff[2], -1.0, 1.0));
	const double phi_diff = std::atan2(diff[1], diff[0]);

	// phi_diff varies fastest and theta_half slowest; 16200 is 90 * 180. The largest index is 179
	// + 180 * 89 + 16200 * 89 = 1457999, the last sample of a channel.
	const size_t i = (size_t)phiDiffIndex(phi_diff) + 180 * (size_t)thetaDiffIndex(theta_diff) +
	                 16200 * (size_t)thetaHalfIndex(theta_half);
	red = std::max(0.0, samples[i] * 0.0006666666666666666);
	green = std::max(0.0, samples[i + num_samples_per_channel] * 0.0007666666666666666);
	blue = std::max(0.0, samples[i + 2 * num_samples_per_channel] * 0.0011066666666666666);
}

float MatusikMeasuredBRDF::evaluate(float wavelength, float theta_in, float theta_out, float phi_in,
                                    float phi_out) const
{
	if((double)theta_in >= half_pi || (double)theta_out >= half_pi)
		return 0.f;
	double r, g, b;
	// The argument order changes here: this overload takes both thetas and then both phis, the
	// other takes theta and phi pairs. All are plain numbers, so a mix-up would still compile.
	evaluate(theta_in, phi_in, theta_out, phi_out, r, g, b);
	if(wavelength < 500.f)
		return (float)b;
	if(wavelength > 600.f)
		return (float)r;
	return (float)g;
}
