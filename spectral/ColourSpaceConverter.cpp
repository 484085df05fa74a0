/*
 * Builds one 3x3 matrix that takes XYZ to linear sRGB under a chosen white and applies it to
 * pixels. Construction runs setWhiteBalance, which derives the adaptation from the two whites and
 * stores its product with the sRGB matrix. The pixel loop reads that product alone, so the
 * separate factors serve just the getters. Looking up a white by name touches none of this state
 * and yields an x, y pair of the kind the constructor takes.
 */
#include "spectral/ColourSpaceConverter.h"

#include "utils/StringUtils.h"

#include <cmath>

namespace
{
// Single-precision literals widened to double, row-major.
const double bradford[9] = {0.8951f, 0.2664f, -0.1614f, -0.7502f, 1.7135f, 0.0367f, 0.0389f, -0.0685f, 1.0296f};
const double inv_bradford[9] = {0.986993f, -0.147054f, 0.159963f, 0.432305f, 0.51836f,
                                0.049291f, -0.008529f, 0.040043f, 0.968487f};
const double xyz_to_srgb[9] = {3.24071f,   -1.53726f,  -0.498571f, -0.969258f, 1.87599f,
                               0.0415557f, 0.0556352f, -0.203996f, 1.05707f};

struct NamedWhite
{
	const char* name;
	float x, y;
};
const NamedWhite named_whites[] = {
    {"E", 1.f / 3.f, 1.f / 3.f}, {"D50", 0.34567f, 0.3585f}, {"D55", 0.33242f, 0.34743f}, {"D65", 0.31273f, 0.32902f},
    {"D75", 0.29902f, 0.31485f}, {"A", 0.44757f, 0.40745f},  {"B", 0.34842f, 0.35161f},   {"C", 0.31006f, 0.31616f},
    {"9300", 0.2848f, 0.2932f},  {"F2", 0.37207f, 0.37512f}, {"F7", 0.31285f, 0.32918f},  {"F11", 0.38054f, 0.37691f},
};

// out must not overlap a or b: its entries are written while later ones still read the inputs.
void mul(const double* a, const double* b, double* out)
{
	for(int r = 0; r < 3; ++r)
		for(int c = 0; c < 3; ++c)
			out[3 * r + c] = a[3 * r] * b[c] + a[3 * r + 1] * b[3 + c] + a[3 * r + 2] * b[6 + c];
}

double rowDot(const double* m, int row, const double* v)
{
	return m[3 * row] * v[0] + m[3 * row + 1] * v[1] + m[3 * row + 2] * v[2];
}

void checkChromaticity(double x, double y)
{
	// Written so that NaN fails too.
	if(!(x > 0 && y > 0 && x + y <= 1))
		throw ColourSpaceConverterExcep("Invalid white point chromaticity (" + doubleToString(x, 5) + ", " +
		                                doubleToString(y, 5) + "): must have 0 < x, 0 < y and x + y <= 1.");
}
} // namespace

ColourSpaceConverter::ColourSpaceConverter(double white_x_, double white_y_)
    : white_x(white_x_)
    , white_y(white_y_)
{
	// The destination equals the "D65" table entry bit for bit, so choosing that white gives gains
	// of exactly 1 and an adaptation close to the identity.
	setWhiteBalance(white_x, white_y, (double)0.31273f, (double)0.32902f);
}

ColourSpaceConverter::~ColourSpaceConverter() = default;

void ColourSpaceConverter::setWhiteBalance(double xs, double ys, double xd, double yd)
{
	// Both checks come before any matrix is written, so a throw here leaves the old matrices
	// intact. They also keep the divisions by ys and yd away from zero.
	checkChromaticity(xs, ys);
	checkChromaticity(xd, yd);

	// Chromaticity to XYZ at Y = 1: x = y = 1/3 gives (1, 1, 1).
	const double ws[3] = {xs / ys, 1.0, (1 - xs - ys) / ys};
	const double wd[3] = {xd / yd, 1.0, (1 - xd - yd) / yd};
	double gain_then_bradford[9];
	for(int k = 0; k < 3; ++k)
	{
		// Scaling row k of the Bradford matrix by its gain equals multiplying by a diagonal matrix
		// from the left, which saves a third matrix product.
		const double gain = rowDot(bradford, k, wd) / rowDot(bradford, k, ws);
		for(int c = 0; c < 3; ++c)
			gain_then_bradford[3 * k + c] = gain * bradford[3 * k + c];
	}
	mul(inv_bradford, gain_then_bradford, adaptation);
	for(int i = 0; i < 9; ++i)
		srgb[i] = xyz_to_srgb[i];
	// Pixels are column vectors, so the right-hand factor, the adaptation, acts first. Both
	// factors must be filled by now.
	mul(srgb, adaptation, combined);
}

void ColourSpaceConverter::convertFromXYZToSRGB(Colour3<float>* pixels, size_t num_pixels) const
{
	for(size_t i = 0; i < num_pixels; ++i)
	{
		const double xyz[3] = {pixels[i].r, pixels[i].g, pixels[i].b};
		float rgb[3];
		for(int k = 0; k < 3; ++k)
		{
			const double v = rowDot(combined, k, xyz);
			// There is no upper clamp: results above 1 are kept.
			rgb[k] = v > 0 ? (float)v : 0.f; // negative and NaN give 0
		}
		pixels[i] = Colour3<float>(rgb[0], rgb[1], rgb[2]);
	}
}

Vec2<double> ColourSpaceConverter::getWhitepointForWhiteBalance(const std::string& name)
{
	for(const NamedWhite& w : named_whites)
		if(name == w.name)
			return Vec2<double>(w.x, w.y);
	throw ColourSpaceConverterExcep("'" + name +
	                                "' is not a valid value for white_balance.  (must be one of D50, D55, F2 etc..)");
}
