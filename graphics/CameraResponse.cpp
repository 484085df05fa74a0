/*
 * Loads a response file once, at construction, and then answers lookups from three fixed-size
 * tables. The text is split into lines, each line is parsed and checked, and the collected columns
 * are resampled into one table per channel over the shared E range. Lookups clamp to that same
 * range, so they depend on the limits stored while reading.
 */
#include "graphics/CameraResponse.h"

#include "graphics/ToneMapperExcep.h"
#include "spectral/IrregularSpectrum.h"
#include "utils/FileUtils.h"
#include "utils/Parser.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

CameraResponse::CameraResponse(const std::string& path)
{
	readCurve(path, curves, min_e, max_e);
}

// The outputs are written only after the whole text has passed its checks; a bad line throws
// before any of them changes.
void CameraResponse::readCurve(const std::string& path, SpectrumGraph out[3], float& min_e_out, float& max_e_out)
{
	// A FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw ToneMapperExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	std::ifstream file(path, std::ios::binary);
	if(!file)
		throw ToneMapperExcep("Failed to open file '" + path + "' for reading.");
	const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
	const auto invalid = [&path](const std::string& reason)
	{ return ToneMapperExcep("Invalid response function file '" + path + "': " + reason); };
	if(text.size() > (64u << 20))
		throw invalid("file too large.");

	std::vector<double> e_vals;
	std::vector<double> channel_vals[3];
	size_t line_start = 0;
	unsigned int line_num = 0;
	while(line_start < text.size())
	{
		size_t line_end = text.find('\n', line_start);
		if(line_end == std::string::npos)
			line_end = text.size();
		// Blank and comment lines count too, so the number in a message matches the file.
		++line_num;
		Parser p(text.data() + line_start, (unsigned int)(line_end - line_start));
		// Advanced before the continue below, or a skipped line would be read again without end. A
		// last line with no newline puts this past the text size, which ends the loop.
		line_start = line_end + 1;
		p.parseWhiteSpace();
		if(p.eof() || p.current() == '#')
			continue;
		const std::string where = " (line " + toString(line_num) + ")";
		double v[4];
		for(int k = 0; k < 4; ++k)
		{
			p.parseWhiteSpace();
			if(!p.parseDouble(v[k]))
				throw invalid("expected four numbers E R G B" + where + ".");
			// NaN would slip through both range comparisons, so finiteness is tested first.
			if(!std::isfinite(v[k]) || v[k] < 0 || v[k] > 1)
				throw invalid("value outside [0, 1]" + where + ".");
		}
		p.parseWhiteSpace();
		if(!p.eof())
			throw invalid("unexpected text after four numbers" + where + ".");
		if(!e_vals.empty() && !(v[0] > e_vals.back()))
			throw invalid("E values must be strictly increasing" + where + ".");
		e_vals.push_back(v[0]);
		for(int k = 0; k < 3; ++k)
			channel_vals[k].push_back(v[k + 1]);
	}
	if(e_vals.size() < 2)
		throw invalid("at least 2 data lines are needed.");

	min_e_out = (float)e_vals.front();
	max_e_out = (float)e_vals.back();
	for(int k = 0; k < 3; ++k)
	{
		const IrregularSpectrum curve(e_vals.data(), channel_vals[k].data(), (int)e_vals.size());
		out[k] = SpectrumGraph(curve, min_e_out, max_e_out, TABLE_SIZE);
		// The irregular curve is 0 at and below its first point; the ends take the file's values.
		out[k].setValue(0, (float)channel_vals[k].front());
		out[k].setValue(TABLE_SIZE - 1, (float)channel_vals[k].back());
	}
}

float CameraResponse::eval(unsigned int channel, float e) const
{
	// NaN goes to the low end.
	const float clamped = e > min_e ? std::min(e, max_e) : min_e;
	// With a domain of 0.1 to 0.9, an e of 1.5 reads the curve at 0.9 and an e of 0.02 at 0.1.
	return curves[channel].getValueForWavelen(clamped);
}
