/*
 * Applies a colour matrix to every pixel of a picture and then hands the result to the concrete
 * mapper's curve; a separate helper escapes text for XML.
 */
#include "graphics/ToneMapper.h"

#include "graphics/Image.h"

void ToneMapper::toneMapImage(const Matrix3<float>& m, const Image& in, Image& out) const
{
	out.resize(in.getWidth(), in.getHeight());
	const Image::ColourType* src = in.getData();
	Image::ColourType* dst = out.getData();
	const long n = (long)in.numPixels();
	// The nine elements are read as one contiguous block, three per output channel.
	const float* e = &m.elem(0, 0);
#pragma omp parallel for schedule(static)
	for(long i = 0; i < n; ++i)
	{
		const Image::ColourType c = src[i];
		dst[i] = Image::ColourType(e[0] * c.r + e[1] * c.g + e[2] * c.b, e[3] * c.r + e[4] * c.g + e[5] * c.b,
		                           e[6] * c.r + e[7] * c.g + e[8] * c.b);
	}
	mapRGB(out);
}

std::string ToneMapper::escapeXML(const std::string& s)
{
	std::string r;
	r.reserve(s.size());
	for(char c : s)
	{
		// Each input character is handled once, so inserted ampersands aren't escaped again.
		if(c == '&')
			r += "&amp;";
		else if(c == '<')
			r += "&lt;";
		else if(c == '>')
			r += "&gt;";
		else
			r += c;
	}
	return r;
}
