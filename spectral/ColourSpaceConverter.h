#pragma once

#include "spectral/ColourSpaceConverterExcep.h"
#include "utils/Colour3.h"
#include "utils/RefCounted.h"
#include "utils/Vec2.h"

#include <cstddef>
#include <string>

// Converts CIE XYZ to linear sRGB, white-balanced: the chosen white is mapped to the D65 white
// of sRGB by a Bradford adaptation, then the XYZ-to-sRGB matrix is applied. Built once, then
// only read. White points must be valid chromaticities (0 < x, 0 < y, x + y <= 1), else
// ColourSpaceConverterExcep.
class ColourSpaceConverter final : public RefCounted
{
public:
	ColourSpaceConverter(double white_x, double white_y);
	~ColourSpaceConverter() override;

	// Fills the sRGB, adaptation and combined matrices for the source and destination whites.
	void setWhiteBalance(double source_x, double source_y, double dest_x, double dest_y);

	// Converts pixels in place; negative and NaN results become 0.
	void convertFromXYZToSRGB(Colour3<float>* pixels, size_t num_pixels) const;
	// For a picture with getData() and numPixels() (the film's Image).
	template <class ImageType>
	void convertFromXYZToSRGB(ImageType& image) const
	{
		convertFromXYZToSRGB(image.getData(), image.numPixels());
	}

	// The chromaticity of a named white point ("D65", "A", "F11"...); the name is case-sensitive.
	static Vec2<double> getWhitepointForWhiteBalance(const std::string& name);

	double getWhiteX() const { return white_x; }
	double getWhiteY() const { return white_y; }
	// Row-major 3x3 matrices.
	const double* getSRGBMatrix() const { return srgb; }
	const double* getAdaptationMatrix() const { return adaptation; }
	const double* getCombinedMatrix() const { return combined; }

private:
	double white_x;
	double white_y;
	double srgb[9];
	double adaptation[9];
	double combined[9];
};
