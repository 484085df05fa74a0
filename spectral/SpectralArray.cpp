/*
 * Defines toString outside the header and instantiates the template for its two derived types;
 * another type calling toString needs its own instantiation here.
 */
#include "spectral/SpectralArray.h"

#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/StringUtils.h"

template <class D>
std::string SpectralArray<D>::toString() const
{
	std::string s;
	for(int i = 0; i < num; ++i)
		s += floatToString(e[i]) + " ";
	return s;
}

template struct SpectralArray<SpectralVector>;
template struct SpectralArray<PolarisationVec>;
