#pragma once

// N points of a D-dimensional Sobol sequence (Gray-code order, no offsets) from a Joe-Kuo direction-number
// file: a header line, then one row "d s a m_1 .. m_s" per dimension from 2 on. Point 0 is all zeros.
// Returns N arrays of D doubles, owned by the caller (delete[] each, then the outer array). Throws
// SobolSequenceExcep "Input file containing direction numbers cannot be found!" when the file cannot be
// opened, and a SobolSequenceExcep naming the file and row when it holds too few or malformed rows.
double** sobol_points(unsigned int N, unsigned int D, const char* path);
