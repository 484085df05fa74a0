#pragma once

#include "utils/RefCounted.h"

#include <vector>

namespace Tavrin
{

// A table of num_rows x num_columns values over a wavelength range in metres, row after row.
class TavrinTabulatedSpectralData final : public RefCounted
{
public:
	double start_wavelength = 0;
	double end_wavelength = 0;
	int num_rows = 0;
	int num_columns = 0;
	std::vector<double> values;
};

} // namespace Tavrin
