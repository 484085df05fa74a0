#pragma once

#include "utils/Quat.h"
#include "utils/Vec4f.h"

// One motion key frame: translation (w = 1), shutter time and frame rotation (need not be unit length).
class alignas(16) TransformKeyFrame
{
public:
	TransformKeyFrame() {}
	TransformKeyFrame(double time_, const Vec4f& translation_, const Quat<float>& rotation_)
	    : translation(translation_)
	    , time(time_)
	    , rotation(rotation_)
	{
	}

	// Translation exactly (0, 0, 0, 1) and rotation exactly (0, 0, 0, 1); the time is not looked at.
	bool isIdentityTransform() const { return translation == Vec4f(0, 0, 0, 1) && rotation == Quat<float>::identity(); }

	Vec4f translation;
	double time;
	Quat<float> rotation;
};
