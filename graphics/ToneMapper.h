#pragma once

#include "utils/Matrix3.h"
#include "utils/RefCounted.h"

#include <string>

class Image;

// Maps the film's XYZ picture to displayable RGB in [0, 1] (gamma included).
// toneMapImage resizes out to in's size, takes every pixel through xyz_to_rgb and then through the
// mapper's curve. toXML gives the mapper as a `tonemapping` element of the scene format, without
// white space. Reference counted; immutable after construction, so usable from any thread.
class ToneMapper : public RefCounted
{
public:
	~ToneMapper() override {}

	void toneMapImage(const Matrix3<float>& xyz_to_rgb, const Image& in, Image& out) const;

	virtual std::string toXML() const = 0;

	// The curve over a whole linear RGB picture, in place.
	virtual void mapRGB(Image& img) const = 0;

	// The display gamma of every mapper.
	static constexpr float GAMMA = 1.f / 2.2f;
	// &, < and > escaped.
	static std::string escapeXML(const std::string& s);
};
