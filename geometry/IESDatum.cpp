/*
 * Parses one photometric file into two angle lists and a candela table, then rescales the table. A
 * single cursor moves forward through the text, so every read relies on the previous one having
 * stopped at the right place. The constructor integrates the raw table through the same
 * interpolating lookup that callers use later, so both angle lists and the table must be complete
 * before that step. Failures leave the constructor as IESDatumExcep with the file's path in the
 * message.
 */
#include "geometry/IESDatum.h"

#include "geometry/IESDatumExcep.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/Parser.h"
#include "utils/StringUtils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

namespace
{

// Past the next LF, or past the next CR and one LF directly after it; to the end when there is none.
void skipToNextLine(Parser& p)
{
	while(!p.eof())
	{
		const char c = p.current();
		++p.currentpos;
		if(c == '\n')
			return;
		if(c == '\r')
		{
			if(!p.eof() && p.current() == '\n')
				++p.currentpos;
			return;
		}
	}
}

// Unsigned decimal digits, at least one; saturates instead of wrapping.
bool parseUnsigned(Parser& p, uint64_t& out)
{
	if(p.eof() || !Parser::isNumeric(p.current()))
		return false;
	uint64_t v = 0;
	while(!p.eof() && Parser::isNumeric(p.current()))
	{
		const uint64_t digit = uint64_t(p.current() - '0');
		// Tests whether v * 10 + digit still fits without computing it. With v =
		// 1844674407370955161, digit 5 gives exactly UINT64_MAX, while digit 6 lowers the limit to
		// 1844674407370955160 and saturates. Once saturated, v stays there for the remaining
		// digits.
		v = (v > (UINT64_MAX - digit) / 10) ? UINT64_MAX : v * 10 + digit;
		++p.currentpos;
	}
	out = v;
	return true;
}

void readUnsigned(Parser& p, uint64_t& out, const char* field)
{
	p.parseWhiteSpace();
	if(!parseUnsigned(p, out))
		throw IESDatumExcep(std::string("Error parsing ") + field);
}

void readDouble(Parser& p, double& out, const char* field)
{
	p.parseWhiteSpace();
	if(!p.parseDouble(out))
		throw IESDatumExcep(std::string("Error parsing ") + field);
}

// Allocates n values up front, so the caller must have bounded n first. After the last angle the
// rest of its line is dropped, so the next section has to begin on a new line.
void readAngles(Parser& p, uint64_t n, std::vector<float>& out, const char* error)
{
	out.resize(n);
	for(uint64_t i = 0; i < n; ++i)
	{
		p.parseWhiteSpace();
		double v;
		if(!p.parseDouble(v))
			throw IESDatumExcep(error);
		out[i] = (float)v;
	}
	if(n > 0)
		skipToNextLine(p);
}

// Shortest text of a value as read ("%g").
std::string valueText(double v)
{
	char buf[32];
	std::snprintf(buf, sizeof(buf), "%g", v);
	return buf;
}

// The text at the cursor up to the next whitespace, at most 32 characters: what failed to parse.
std::string tokenAt(const Parser& p)
{
	std::string s;
	for(unsigned int i = p.getCurrentPos(); i < p.getTextSize() && s.size() < 32; ++i)
	{
		const char c = p.getText()[i];
		if(Parser::isWhitespace(c))
			break;
		s += c;
	}
	return s;
}

// A lamp-line factor that scales emitted light: negative or unbounded values would emit negative or
// unbounded power.
void checkFactor(double v, const char* field, const std::string& path)
{
	if(v < 0)
		throw IESDatumExcep(std::string("Error: negative ") + field + " " + valueText(v) + " in IES file '" + path +
		                    "'.");
	// NaN passes the negative test above, since comparisons with it are false, and is caught here
	// together with positive infinity.
	if(!std::isfinite(v))
		throw IESDatumExcep(std::string("Error: ") + field + " " + valueText(v) + " out of range in IES file '" + path +
		                    "'.");
}

// An intensity that light can be emitted with: extrapolating below the first angle of a table (or across
// repeated angles) may give negative or non-finite values, which emit nothing.
inline double emittable(double v)
{
	// NaN fails the first comparison and so also becomes 0.
	return v > 0 && v < HUGE_VAL ? v : 0;
}

} // namespace

IESDatum::IESDatum(const std::string& path)
{
	conPrint("Loading IES datum from '" + path + "'...");
	try
	{
		std::string text;
		try
		{
			FileUtils::readEntireFile(path, text);
		}
		catch(const FileUtils::FileUtilsExcep& e)
		{
			throw IESDatumExcep("FileUtilsExcep: " + e.what());
		}
		// Parser takes its length as unsigned int; a longer text would be cut short by the cast
		// below.
		if(text.size() > UINT32_MAX)
			throw IESDatumExcep("IES file '" + path + "' is too large.");
		Parser p(text.data(), (unsigned int)text.size());

		if(p.eof() || Parser::isWhitespace(p.current()))
			throw IESDatumExcep("Parse error, first line empty");
		skipToNextLine(p);

		// Each pass compares only the alphabetic token at the start of a line. A line with any
		// other start is skipped whole, which consumes at least one character, so the loop ends at
		// TILT or at the end of the text.
		while(true)
		{
			if(p.eof())
				throw IESDatumExcep("Parse error, failed to find 'TILT'");
			std::string token;
			p.parseAlphaToken(token);
			if(token == "TILT")
				break;
			skipToNextLine(p);
		}
		if(p.eof() || p.current() != '=')
			throw IESDatumExcep("Parse error, expected '='");
		++p.currentpos;
		std::string tilt;
		p.parseAlphaToken(tilt);
		if(tilt != "NONE")
			throw IESDatumExcep("Error, can only handle TILT=NONE currently.");
		skipToNextLine(p);

		// Lamp line, from its first column.
		uint64_t num_lamps, num_vertical, num_horizontal;
		double lumens_per_lamp, candela_multiplier, photometric_type, units_type, width, length, height;
		if(!parseUnsigned(p, num_lamps))
			throw IESDatumExcep("Error parsing num_lamps");
		readDouble(p, lumens_per_lamp, "lumens_per_lamp");
		readDouble(p, candela_multiplier, "candela_multiplier");
		readUnsigned(p, num_vertical, "num_vertical_angles");
		readUnsigned(p, num_horizontal, "num_horizontal_angles");
		readDouble(p, photometric_type, "photometric_type");
		readDouble(p, units_type, "units_type");
		readDouble(p, width, "width");
		readDouble(p, length, "length");
		readDouble(p, height, "height");
		skipToNextLine(p);

		// Ballast line, from its first column.
		double ballast_factor, future_use, input_watts;
		if(!p.parseDouble(ballast_factor))
			throw IESDatumExcep("Error parsing ballast_factor");
		readDouble(p, future_use, "future_use");
		readDouble(p, input_watts, "input_watts");
		skipToNextLine(p);

		if(photometric_type != 1)
			throw IESDatumExcep("Error: only photometric files of type C supported.");
		checkFactor(lumens_per_lamp, "lumens_per_lamp", path);
		// The multiplier is checked but not applied to the table: a uniform factor would cancel in
		// the rescaling below.
		checkFactor(candela_multiplier, "candela_multiplier", path);

		// Every value takes at least one character: counts the rest of the file cannot hold are rejected
		// before anything is allocated for them.
		const uint64_t remaining = p.getTextSize() - p.getCurrentPos();
		// The first two tests also protect the arithmetic of the third. The text is at most 2^32 -
		// 1 characters, so with both counts within it, the sum plus product is at most 2^64 - 1
		// and cannot wrap. For example, 91 vertical and 5 horizontal angles need at least 91 + 5 +
		// 455 = 551 characters.
		if(num_vertical > remaining || num_horizontal > remaining ||
		   num_vertical + num_horizontal + num_vertical * num_horizontal > remaining)
			throw IESDatumExcep("The angle counts of the IES file (" + toString(num_vertical) + " vertical, " +
			                    toString(num_horizontal) + " horizontal) exceed its contents.");

		readAngles(p, num_vertical, vertical_angles_deg, "Error parsing vertical angle");
		if(vertical_angles_deg.empty())
			throw IESDatumExcep("Vertical angles empty.");
		if(vertical_angles_deg.front() != 0)
			throw IESDatumExcep("Only IES files with vertical angles starting at 0 degrees supported.");
		if(vertical_angles_deg.back() != 90)
			throw IESDatumExcep("Only IES files with vertical angles ending at 90 degrees supported.");

		readAngles(p, num_horizontal, horizontal_angles_deg, "Error parsing horizontal angle");
		if(horizontal_angles_deg.empty())
			throw IESDatumExcep("Horizontal angles empty.");

		candela_table = Array2d<float>(num_horizontal, num_vertical);
		// The file gives all vertical values of one horizontal angle before those of the next,
		// hence h in the outer loop.
		for(uint64_t h = 0; h < num_horizontal; ++h)
			for(uint64_t v = 0; v < num_vertical; ++v)
			{
				p.parseWhiteSpace();
				double c;
				if(!p.parseDouble(c))
					throw IESDatumExcep("Error parsing candela value '" + tokenAt(p) + "' in IES file '" + path + "'.");
				if(c < 0)
					throw IESDatumExcep("Error: negative candela value " + valueText(c) + " in IES file '" + path +
					                    "'.");
				// Tested after narrowing, because the table stores floats: 1e39 is a finite double
				// but not a finite float. NaN is refused here too.
				if(!std::isfinite((float)c))
					throw IESDatumExcep("Error: candela value " + valueText(c) + " out of range in IES file '" + path +
					                    "'.");
				candela_table.elem(h, v) = (float)c;
			}

		total_flux = double(num_lamps) * lumens_per_lamp;
		// Finite lumens can still overflow in the product, as 10 lamps of 1e308 lumens would.
		if(!std::isfinite(total_flux))
			throw IESDatumExcep("Error: total luminous flux out of range in IES file '" + path + "'.");
		conPrint("\ttotal luminous flux: " + doubleToString(total_flux, 5) + " lm");

		// Midpoint rule over cells of about 0.01 x 0.01 radians that tile the lower hemisphere exactly,
		// weighted by sin(theta): an isotropic profile sums to 2 pi.
		const int num_theta = 157, num_phi = 628;
		const double d_theta = (M_PI / 2) / num_theta, d_phi = (2 * M_PI) / num_phi;
		double S = 0;
		for(int i = 0; i < num_theta; ++i)
		{
			const double theta = (i + 0.5) * d_theta;
			const double sin_theta = std::sin(theta);
			// The table still holds raw candelas here. Midpoints stay strictly between 0 and 90
			// degrees vertically (the last is about 89.7), so the lookup does not reach its
			// handling of angles at or past the last vertical one.
			for(int j = 0; j < num_phi; ++j)
				S += sin_theta * getNormalisedLuminousIntensity(theta, (j + 0.5) * d_phi);
		}
		S *= d_theta * d_phi;
		if(!(std::isfinite(S) && S > 0))
			throw IESDatumExcep("IES profile has no positive candela values.");
		// A table filled with 500 and one horizontal angle gives S of about 500 * 2 pi, so the
		// factor is about 1/500 and lookups then read about 1.
		const float factor = (float)(2 * M_PI / S);
		float* const data = candela_table.getData();
		for(size_t i = 0; i < num_horizontal * num_vertical; ++i)
			data[i] *= factor;
	}
	catch(const std::bad_alloc&)
	{
		throw IESDatumExcep("Out of memory while reading IES file '" + path + "'.");
	}
	catch(const IESDatumExcep& e)
	{
		// Every refusal names the file.
		const std::string& m = e.what();
		// Messages that already quote the path pass through unchanged. Others lose a final full
		// stop before the suffix: "Vertical angles empty." becomes "Vertical angles empty in IES
		// file 'a.ies'."
		if(m.find("'" + path + "'") != std::string::npos)
			throw;
		throw IESDatumExcep((!m.empty() && m.back() == '.' ? m.substr(0, m.size() - 1) : m) + " in IES file '" + path +
		                    "'.");
	}
}

IESDatum::~IESDatum() {}

// Finds the table cell around the two angles and interpolates linearly in degrees. The horizontal
// angle is not wrapped, so callers should pass a value in [0, 2 pi).
double IESDatum::getNormalisedLuminousIntensity(double vertical_angle, double horizontal_angle) const
{
	const double theta_d = vertical_angle * (180.0 / M_PI);
	double phi_d = horizontal_angle * (180.0 / M_PI);
	const std::vector<float>& V = vertical_angles_deg;
	const std::vector<float>& H = horizontal_angles_deg;
	const size_t nv = V.size();
	const size_t nh = H.size();

	// With ascending angles, k ends as the upper edge of the cell: V[k - 1] <= theta_d < V[k].
	// Starting at 1 keeps k - 1 valid, and k == nv means at or past the last angle.
	size_t k = 1;
	while(k < nv && !(theta_d < V[k]))
		++k;

	// A single horizontal angle describes a profile symmetric about the vertical axis, so phi_d is
	// ignored.
	if(nh == 1)
	{
		if(k >= nv)
			return candela_table.elem(0, nv - 1);
		const double f = (theta_d - V[k - 1]) / (V[k] - V[k - 1]);
		return emittable(candela_table.elem(0, k - 1) * (1 - f) + candela_table.elem(0, k) * f);
	}

	// The last horizontal angle tells how much of the circle is tabulated; the rest is mirrored
	// into it. A table ending at 180 reads 270 as 90. One ending at 90 folds twice: 200 becomes
	// 160, then 20. Other tables are read without folding.
	const float last = H[nh - 1];
	if(last == 180)
	{
		if(phi_d >= 180)
			phi_d = 360 - phi_d;
	}
	else if(last == 90)
	{
		if(phi_d >= 180)
			phi_d = 360 - phi_d;
		if(phi_d >= 90)
			phi_d = 180 - phi_d;
	}

	size_t j = 1;
	while(j < nh && !(phi_d < H[j]))
		++j;
	// The interpolation reads entries j and k, which must therefore lie inside the table.
	if(j >= nh || k >= nv)
		return 0;
	// Bilinear weights that sum to 1. For phi_d = 30 between 0 and 90, m = 1/3; for theta_d = 2.5
	// between 0 and 10, f = 1/4. The four products are then 1/2, 1/4, 1/6 and 1/12, in the order
	// of the terms below.
	const double m = (phi_d - H[j - 1]) / (H[j] - H[j - 1]);
	const double f = (theta_d - V[k - 1]) / (V[k] - V[k - 1]);
	return emittable(candela_table.elem(j - 1, k - 1) * (1 - m) * (1 - f) + candela_table.elem(j, k - 1) * m * (1 - f) +
	                 candela_table.elem(j - 1, k) * (1 - m) * f + candela_table.elem(j, k) * m * f);
}
