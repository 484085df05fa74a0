#pragma once

#include <vector>

// A density on [x_min, x_max] given by n >= 2 values at regularly spaced points and linear between
// them, normalised to integrate to 1; sample inverts the quadratic CDF of each segment exactly.
// pdf needs x_min <= x <= x_max and sample u in [0, 1]; outside, they clamp.
class PiecewiseLinearPDF
{
public:
	PiecewiseLinearPDF(double x_min, double x_max, const std::vector<double>& values);

	double pdf(double x) const;
	double sample(double u) const;
	double xVal(unsigned int i) const { return i * step + x_min; }
	// The integral of the normalised density over segment i (points i and i + 1).
	double pdfIntegral(unsigned int i, unsigned int i_plus_1) const;

	const std::vector<double>& getCDF() const { return cdf; }
	const std::vector<double>& getValues() const { return values; }

	static void test();

private:
	double x_min;
	double x_max;
	double step;
	std::vector<double> cdf;
	std::vector<double> values;
};
