/*
 * Formats the values of a spectral array as text, each followed by a space.
 */
#include "materials/SpectralArray.h"

#include "materials/PolarisationVec.h"
#include "materials/SpectralVector.h"
#include "utils/StringUtils.h"

template <class D>
std::string SpectralArray<D>::toString() const
{
	std::string s;
	for(int i = 0; i < num; ++i)
		s += floatToString(e[i]) + " ";
	return s;
}

// The template body is in a source file, so other files link to these instantiations.
template struct SpectralArray<SpectralVector>;
template struct SpectralArray<PolarisationVec>;
