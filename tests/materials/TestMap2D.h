/*
 * Supplies a picture computed by a callback, so that a test knows the exact value at each
 * coordinate, and a print sink that keeps the text it is given, so that a test can check messages
 * and their number.
 */
#pragma once

#include "graphics/Map2D.h"

#include <functional>

// An in-memory picture whose value at (u, v) is a function of the coordinates (no texels).
class TestMap2D final : public Map2D
{
public:
	// The size is only reported: sampling neither consults it nor wraps or clamps u and v.
	TestMap2D(unsigned int w_, unsigned int h_, bool ldr_, std::function<Colour3<float>(float, float)> f_)
	    : w(w_)
	    , h(h_)
	    , ldr(ldr_)
	    , f(std::move(f_))
	{
	}

	unsigned int getWidth() const override { return w; }
	unsigned int getHeight() const override { return h; }
	Colour3<float> vec3SampleTiled(float u, float v) const override { return f(u, v); }
	// The scalar is the red channel alone, not an average.
	float scalarSampleTiled(float u, float v) const override { return f(u, v).r; }
	bool takesOnlyUnitIntervalValues() const override { return ldr; }

private:
	unsigned int w, h;
	bool ldr;
	std::function<Colour3<float>(float, float)> f;
};

// Records printed lines.
#include "utils/PrintOutput.h"

#include <string>
#include <vector>

class RecordingPrintOutput final : public PrintOutput
{
public:
	void print(const std::string& text) override { lines.push_back(text); }
	void printStr(const std::string& text) override { lines.push_back(text); }
	std::vector<std::string> lines;
};
