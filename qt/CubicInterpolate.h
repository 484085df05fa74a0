#pragma once

// Cubic through y1 (mu 0) and y2 (mu 1), shaped by the outer values y0 and y3.
inline double Cubic_Interpolate(double y0, double y1, double y2, double y3, double mu)
{
	const double a0 = y3 - y2 - y0 + y1;
	const double a1 = y0 - y1 - a0;
	const double a2 = y2 - y0;
	return ((a0 * mu * mu * mu + a1 * mu * mu) + a2 * mu) + y1;
}
