/*
 * Loads, checks, writes and queries a tabulated BSDF. A query first turns the incident angle into
 * a distribution number, then maps the exitant direction to a point of the unit square, where that
 * distribution finds a bucket, draws a point or gives a density. Both constructors end their
 * checks with checkTable, which is what lets evaluate index the value table without a bounds test.
 * Azimuth enters only as the difference between exitant and incident angle.
 */
#include "materials/AdaptiveMeasuredBRDF.h"

#include "materials/ExitantDirectionSquare.h"
#include "spectral/CheckedStreamRead.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/StreamUtils.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>

namespace
{

// The console line of an invalid lookup, once per process: render threads would otherwise print per call.
void printOnce(std::atomic<bool>& printed, const std::string& text)
{
	// exchange reads and sets the flag in one atomic step, so of several threads arriving together
	// just one sees false and prints.
	if(!printed.exchange(true))
		conPrint(text);
}

// Separate flags, so a message from sample does not silence the one from samplingPD.
std::atomic<bool> sample_warning_printed{false};
std::atomic<bool> pd_warning_printed{false};

} // namespace

AdaptiveMeasuredBRDF::AdaptiveMeasuredBRDF(const std::string& path)
{
	// A FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw AdaptiveMeasuredBRDFExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	std::ifstream file(path, std::ios::binary);
	if(!file)
		throw AdaptiveMeasuredBRDFExcep("Failed to open file '" + path + "' for reading.");
	uint32_t magic;
	if(!CheckedStreamRead::readValue(file, magic) || magic != MAGIC_NUM)
		throw AdaptiveMeasuredBRDFExcep("Bad magic number.");
	if(!CheckedStreamRead::readValue(file, num_theta_in_buckets) ||
	   !CheckedStreamRead::readValue(file, num_wavelength_buckets))
		throw AdaptiveMeasuredBRDFExcep("File '" + path + "' ends inside its header.");
	conPrint("num_theta_in_buckets: " + intToString(num_theta_in_buckets));
	conPrint("num_wavelength_buckets: " + intToString(num_wavelength_buckets));

	// A negative count is treated as zero distributions; thetaInBucket then answers -1 for any
	// angle.
	const int num_dists = std::max(0, num_theta_in_buckets);
	// Each distribution stream takes at least its three counts.
	const int64_t left = CheckedStreamRead::bytesLeft(file);
	// Keeps a corrupt count from driving the reserve below. With 120 bytes left at most 10 buckets
	// pass. A negative bytesLeft result skips the test, and a short stream then shows up while
	// reading.
	if(left >= 0 && (uint64_t)num_dists > (uint64_t)left / 12)
		throw AdaptiveMeasuredBRDFExcep("File '" + path + "' announces " + intToString(num_theta_in_buckets) +
		                                " incident-angle buckets, more than it can hold.");
	// With no wavelength buckets the table check would ask for zero values, while evaluate would
	// have no valid wavelength index.
	if(num_dists > 0 && num_wavelength_buckets <= 0)
		throw AdaptiveMeasuredBRDFExcep("File '" + path + "' has " + intToString(num_wavelength_buckets) +
		                                " wavelength buckets.");
	theta_in_distributions.reserve((size_t)num_dists);
	for(int i = 0; i < num_dists; ++i)
	{
		try
		{
			theta_in_distributions.emplace_back(file);
		}
		catch(const StreamUtils::StreamUtilsExcep& e)
		{
			throw AdaptiveMeasuredBRDFExcep("Bad distribution " + intToString(i) + " in file '" + path +
			                                "': " + e.what());
		}
	}
	uint32_t num_values;
	if(!CheckedStreamRead::readValue(file, num_values))
		throw AdaptiveMeasuredBRDFExcep("Bad HEADER_TERMINATOR_MAGIC_NUM.");
	if(!CheckedStreamRead::readArray(file, num_values, bucket_values))
		throw AdaptiveMeasuredBRDFExcep("File '" + path + "' announces " + std::to_string(num_values) +
		                                " values and holds fewer.");
	uint32_t terminator;
	if(!CheckedStreamRead::readValue(file, terminator) || terminator != HEADER_TERMINATOR_MAGIC_NUM)
		throw AdaptiveMeasuredBRDFExcep("Bad HEADER_TERMINATOR_MAGIC_NUM.");
	checkTable("file '" + path + "'");
	conPrint("BRDF size: " + getNiceByteSize((unsigned long long)bucket_values.size() * 4));
}

// Copies both the distributions and the values, so the caller's vectors stay unchanged.
AdaptiveMeasuredBRDF::AdaptiveMeasuredBRDF(int num_theta_in_buckets_, int num_wavelength_buckets_,
                                           const std::vector<AdaptiveDistribution2D>& distributions,
                                           std::vector<float>& values)
    : num_theta_in_buckets(num_theta_in_buckets_)
    , num_wavelength_buckets(num_wavelength_buckets_)
    , theta_in_distributions(distributions)
    , bucket_values(values)
{
	checkTable("the given table");
}

// Finds the highest value index that any bucket can reach and requires the table to extend past
// it. A group starting at bucket 10 with 4 segments and 30 wavelength buckets needs (10 + 4) * 30
// = 420 values. The products are 64-bit so that large counts do not wrap; groups without segments
// need nothing.
void AdaptiveMeasuredBRDF::checkTable(const std::string& where) const
{
	uint64_t needed = 0;
	for(const AdaptiveDistribution2D& d : theta_in_distributions)
	{
		const std::vector<uint32_t>& first = d.getFirstBuckets();
		for(size_t g = 0; g < first.size(); ++g)
		{
			const size_t segments = d.getColumnDistributions()[g].getNumSegments();
			if(segments > 0)
				needed =
				    std::max(needed, ((uint64_t)first[g] + segments) * (uint64_t)std::max(0, num_wavelength_buckets));
		}
	}
	if(needed > bucket_values.size())
		throw AdaptiveMeasuredBRDFExcep("The value table of " + where + " holds " +
		                                std::to_string(bucket_values.size()) + " values; its buckets need " +
		                                std::to_string(needed) + ".");
}

// The field order must match the reads in the file constructor.
void AdaptiveMeasuredBRDF::serialise(std::ostream& stream) const
{
	StreamUtils::writeBasic(stream, MAGIC_NUM);
	StreamUtils::writeBasic(stream, num_theta_in_buckets);
	StreamUtils::writeBasic(stream, num_wavelength_buckets);
	for(const AdaptiveDistribution2D& d : theta_in_distributions)
		d.serialise(stream);
	StreamUtils::writeBasic(stream, (uint32_t)bucket_values.size());
	StreamUtils::writeArray(stream, bucket_values.data(), bucket_values.size());
	StreamUtils::checkWrite(stream);
	StreamUtils::writeBasic(stream, HEADER_TERMINATOR_MAGIC_NUM);
}

int AdaptiveMeasuredBRDF::thetaInBucket(float theta_in) const
{
	// Scales [0, pi/2) to bucket numbers: with 10 buckets, 0.8 gives floor(5.09) = 5, and pi/2
	// itself gives 10, which is outside.
	const float f = std::floor((float)num_theta_in_buckets * theta_in / 1.5707964f);
	// Written as a negated comparison so that NaN is rejected too, before the cast to int.
	if(!(f >= 0.f) || f >= (float)theta_in_distributions.size())
		return -1;
	return (int)f;
}

float AdaptiveMeasuredBRDF::evaluate(float wavelength, float theta_in, float phi_in, float theta_out,
                                     float phi_out) const
{
	const int k = thetaInBucket(theta_in);
	if(k < 0)
		return 0.f;
	float x, y;
	// The table depends on the azimuth difference alone, which is what makes the material
	// isotropic.
	ExitantDirectionSquare::directionToSquare(std::cos(theta_out), phi_out - phi_in, x, y);
	if(x >= 1.f || y >= 1.f)
		return 0.f;
	// 700 nm (a primary sample of exactly 1) would give bucket W: clamp into the table.
	const float jf = std::floor((float)num_wavelength_buckets * (wavelength - 400.f) / 300.f);
	// With 30 buckets, 550 nm gives 30 * 150 / 300 = 15, and 700 nm gives 30, clamped to 29. NaN
	// and wavelengths below 400 nm fall to bucket 0.
	const int j = !(jf >= 0.f) ? 0 : (int)std::min(jf, (float)(num_wavelength_buckets - 1));
	const AdaptiveDistribution2D& d = theta_in_distributions[(size_t)k];
	unsigned int column, band;
	if(!d.getIndicesForPosition(Vec2<float>(x, y), column, band))
		return 0.f;
	// The wavelengths of one bucket lie side by side. Column 2 in a band starting at bucket 10,
	// with 30 wavelength buckets and j = 15, reads value 12 * 30 + 15 = 375.
	const uint32_t index = (column + d.getFirstBuckets()[band]) * (uint32_t)num_wavelength_buckets + (uint32_t)j;
	return bucket_values[index];
}

// The unnamed wavelength plays no part: directions are drawn from the distribution of the incident
// bucket alone. On false theta_out and dphi are left unwritten, so callers must test the result
// first.
bool AdaptiveMeasuredBRDF::sample(const Vec2<float>& u, float, float theta_in, float& theta_out, float& dphi) const
{
	const int k = thetaInBucket(theta_in);
	if(k < 0)
	{
		printOnce(sample_warning_printed, "AdaptiveMeasuredBRDF::sample(): invalid sample.");
		return false;
	}
	Vec2<float> p;
	if(!theta_in_distributions[(size_t)k].sample(u, p))
		return false;
	// Points exactly on these lines of the square count as failed samples.
	if(p.x == 0.f || p.y == 0.f || p.y == 0.5f)
		return false;
	float z;
	ExitantDirectionSquare::squareToDirection(p.x, p.y, theta_out, dphi, z);
	return true;
}

float AdaptiveMeasuredBRDF::samplingPD(float, float theta_in, float theta_out, float dphi) const
{
	const int k = thetaInBucket(theta_in);
	if(k < 0)
	{
		printOnce(pd_warning_printed, "AdaptiveMeasuredBRDF::samplingPD(): invalid sample.");
		return -1.f;
	}
	float x, y;
	ExitantDirectionSquare::directionToSquare(std::cos(theta_out), dphi, x, y);
	// The factor is 1 / (4 pi): it spreads a density over the unit square across the full sphere
	// of directions, so a square density of 2 becomes about 0.159 per steradian.
	return theta_in_distributions[(size_t)k].probDensity(Vec2<float>(x, y)) * 0.07957747f;
}

// The half-bucket offset picks the middle: bucket 0 of 4 maps to 0.125 on its axis.
void AdaptiveMeasuredBRDF::getThetaAndPhiOutForBucketCentre(int a, int b, int na, int nb, float& theta_out, float& dphi)
{
	float z;
	ExitantDirectionSquare::squareToDirection(((float)a + 0.5f) / (float)na, ((float)b + 0.5f) / (float)nb, theta_out,
	                                          dphi, z);
}

// Takes the largest |z| over the bucket's four corners, so it is an extreme of the corners and not
// the value at the centre.
float AdaptiveMeasuredBRDF::getUseCosThetaForBucket(int a, int b, int na, int nb)
{
	float best = 0.f;
	for(int i = 0; i < 2; ++i)
		for(int j = 0; j < 2; ++j)
		{
			float theta, dphi, z;
			ExitantDirectionSquare::squareToDirection((float)(a + i) / (float)na, (float)(b + j) / (float)nb, theta,
			                                          dphi, z);
			best = std::max(best, std::fabs(z));
		}
	return best;
}
