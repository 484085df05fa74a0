#pragma once

#include "scene_model/TavrinMaths.h"
#include "utils/Reference.h"

#include <vector>

namespace Tavrin
{

// A spectrum as written in a scene file; the scene loader turns it into a render spectrum.
class TavrinSpectrum : public RefCounted
{
public:
	virtual ~TavrinSpectrum() {}
};

class TavrinBlackBodySpectrum final : public TavrinSpectrum
{
public:
	double temperature = 0;
	double gain = 0;
};

class TavrinPeakSpectrum final : public TavrinSpectrum
{
public:
	double peak_min = 0;
	double peak_width = 0;
	double peak_value = 0;
	double base_value = 0;
};

class TavrinRGBSpectrum final : public TavrinSpectrum
{
public:
	Reference<Tavrin::Vec3> rgb;
	double gamma = 1.0;
};

// Values at num_values regular steps from start_wavelength to end_wavelength (nanometres).
class TavrinRegularSpectrum final : public TavrinSpectrum
{
public:
	double start_wavelength = 0;
	double end_wavelength = 0;
	int num_values = 0;
	std::vector<double> values;
};

class TavrinUniformSpectrum final : public TavrinSpectrum
{
public:
	double value = 0;
};

} // namespace Tavrin
