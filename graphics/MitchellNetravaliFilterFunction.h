#pragma once

#include "graphics/FilterFunction.h"
#include "graphics/MitchellNetravali.h"

// The Mitchell-Netravali cubic with B = blur and C = ring, support radius 2.
class MitchellNetravaliFilterFunction : public FilterFunction
{
public:
	MitchellNetravaliFilterFunction(double blur, double ring);
	double supportRadius() const override { return 2.0; }
	double eval(double x) const override { return mn.eval(x); }
	std::string description() const override;

private:
	double blur;
	double ring;
	MitchellNetravali<double> mn;
};
