/*
 * Reads a bucketed BRDF table and builds, for an incident-angle bucket with positive values, a
 * distribution over outgoing directions. evaluate reads the table directly, while sample and
 * samplingPD both go through distributionFor, so a direction is drawn from the same distribution
 * that later gives its density. Lookups share the bucket helper, which maps a quantity to a cell
 * without interpolation and turns out-of-range input into a zero result.
 */
#include "materials/MeasuredBRDF.h"

#include "spectral/CheckedStreamRead.h"
#include "spectral/Distribution2.h"
#include "utils/Array2d.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <fstream>

namespace
{

// floor(count * quantity / span) as a bucket below count, or -1.
int bucket(float quantity, int32_t count, float span)
{
	const float f = std::floor((float)count * quantity / span);
	// The negated test also rejects NaN before the cast to int. With count 30 and span 300, a
	// quantity of 150 gives bucket 15, while 300 gives 30 and is rejected, not clamped.
	if(!(f >= 0.f) || f >= (float)count)
		return -1;
	return (int)f;
}

} // namespace

MeasuredBRDF::MeasuredBRDF(const std::string& path)
{
	// A FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw MeasuredBRDFExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	std::ifstream file(path, std::ios::binary);
	if(!file)
		throw MeasuredBRDFExcep("Failed to open file '" + path + "' for reading.");
	const std::string parse_error = "Parse error while parsing file '" + path + "'";
	uint32_t magic;
	if(!CheckedStreamRead::readValue(file, magic) || magic != MAGIC_NUM)
		throw MeasuredBRDFExcep("Bad magic number.");
	int32_t* counts[4] = {&num_wavelength_buckets, &num_theta_in_buckets, &num_theta_out_buckets, &num_phi_out_buckets};
	const char* names[4] = {"num_wavelength_buckets", "num_theta_in_buckets", "num_theta_out_buckets",
	                        "num_phi_out_buckets"};
	for(int i = 0; i < 4; ++i)
		if(!CheckedStreamRead::readValue(file, *counts[i]))
			throw MeasuredBRDFExcep(parse_error);
	for(int i = 0; i < 4; ++i)
		conPrint(std::string(names[i]) + ": " + intToString(*counts[i]));
	for(int i = 0; i < 4; ++i)
		if(*counts[i] < 0)
			throw MeasuredBRDFExcep(parse_error + ": " + names[i] + " is negative.");
	const int64_t K = num_wavelength_buckets, J = num_theta_in_buckets, L = num_theta_out_buckets,
	              M = num_phi_out_buckets;
	// The product step by step in 64 bits (four 32-bit counts overflow 32 bits, and even 64).
	uint64_t n = (uint64_t)K;
	// Checking after each factor keeps the multiplication itself in range: n is at most UINT32_MAX
	// before it and a count is below 2^31, so the product stays below 2^63.
	for(const int64_t c : {J, L, M})
	{
		n *= (uint64_t)c;
		if(n > UINT32_MAX)
			throw MeasuredBRDFExcep(parse_error);
	}
	if(!CheckedStreamRead::readArray(file, n, values))
		throw MeasuredBRDFExcep(parse_error);

	for(int64_t i = 0; i < J; ++i)
	{
		if(L == 0 || M == 0)
		{
			// A null entry keeps the vector index equal to the incident bucket, which
			// distributionFor relies on.
			theta_in_distributions.emplace_back();
			continue;
		}
		Array2d<double> table((size_t)L, (size_t)M);
		double total = 0;
		// The cell's width in theta times its width in phi; the sine factor applied per row turns
		// this into a solid angle.
		const float solid_angle =
		    (float)((double)(float)(1.5707964f / (float)L) * (double)(float)(6.2831855f / (float)M));
		for(int64_t t = 0; t < L; ++t)
		{
			const float lo = 1.5707964f * (float)t / (float)L;
			const float hi = std::min(1.5707964f * (float)(t + 1) / (float)L, 1.5707964f);
			for(int64_t p = 0; p < M; ++p)
			{
				// Taking the maximum over the wavelengths lets one distribution serve them all,
				// which is why sample and samplingPD ignore their wavelength argument.
				float vmax = 0.f;
				for(int64_t k = 0; k < K; ++k)
					vmax = std::max(vmax, values[(size_t)(((k * J + i) * L + t) * M + p)]);
				// Over [0, pi/2] the sine rises and the cosine falls, so the sine at the upper
				// edge and the cosine at the lower edge bound the cell's weight from above. The
				// sine at the lower edge would be 0 in the first row and rule out sampling near
				// the normal.
				const double cell =
				    (double)((float)((double)solid_angle * std::sin((double)hi)) * vmax) * std::cos((double)lo);
				table.elem((size_t)t, (size_t)p) = cell;
				total += cell;
			}
		}
		if(total > 0)
			theta_in_distributions.push_back(std::make_unique<Distribution2>("theta_in_i=" + std::to_string(i), table));
		else
			theta_in_distributions.emplace_back();
	}
}

MeasuredBRDF::~MeasuredBRDF() {}

float MeasuredBRDF::evaluate(float wavelength, float theta_in, float phi_in, float theta_out, float phi_out) const
{
	// One added turn is enough for azimuths taken from the same 2 pi range: from 3 to -3 the
	// difference is -6, which becomes about 0.283.
	float dphi = phi_out - phi_in;
	if(dphi < 0.f)
		dphi += 6.2831855f;
	const int k = bucket(wavelength - 400.f, num_wavelength_buckets, 300.f);
	const int i = bucket(theta_in, num_theta_in_buckets, 1.5707964f);
	const int t = bucket(theta_out, num_theta_out_buckets, 1.5707964f);
	const int p = bucket(dphi, num_phi_out_buckets, 6.2831855f);
	if(k < 0 || i < 0 || t < 0 || p < 0)
		return 0.f;
	const int64_t J = num_theta_in_buckets, L = num_theta_out_buckets, M = num_phi_out_buckets;
	return values[(size_t)((((int64_t)k * J + i) * L + t) * M + p)];
}

const Distribution2* MeasuredBRDF::distributionFor(float theta_in) const
{
	const int i = bucket(theta_in, num_theta_in_buckets, 1.5707964f);
	return i < 0 ? nullptr : theta_in_distributions[(size_t)i].get();
}

void MeasuredBRDF::sample(const Vec2<float>& u, float, float theta_in, float& theta_out, float& dphi) const
{
	const Distribution2* d = distributionFor(theta_in);
	if(!d)
	{
		theta_out = dphi = 0.f;
		return;
	}
	const Vec2<double> p = d->sample(u);
	theta_out = (float)p.x * 1.5707964f;
	dphi = (float)p.y * 6.2831855f;
}

float MeasuredBRDF::samplingPD(float, float theta_in, float theta_out, float dphi) const
{
	if(dphi < 0.f)
		dphi += 6.2831855f;
	const Distribution2* d = distributionFor(theta_in);
	if(!d)
		return 0.f;
	const float v = d->value(Vec2<double>(theta_out / 1.5707964f, dphi / 6.2831855f));
	const float s = std::sin(theta_out);
	if(s == 0.f)
		return 0.f;
	// Two changes of variable: dividing by (pi/2) * (2 pi) = 9.869604 takes the density from the
	// unit square to the angles, and dividing by sin(theta_out) makes it per steradian. The early
	// return for a zero sine avoids a division by zero at the normal.
	return (float)((double)(v / 9.869604f) / std::sin((double)theta_out));
}
