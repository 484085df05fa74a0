#pragma once

#include <QImage>

// The overlaid red, green and blue histograms of an 8-bit RGB buffer, drawn into a 256 x height
// ARGB picture: one column per level, bars from the bottom, dashed grid lines at the quarter levels.
class Histogram
{
public:
	explicit Histogram(int height);

	// Recounts and redraws from num_bytes bytes of consecutive R, G, B bytes (complete pixels only).
	// A null buffer or a zero count leaves the picture unchanged.
	void update(const unsigned char* data, unsigned int num_bytes);

	int height;
	QImage image;
};
