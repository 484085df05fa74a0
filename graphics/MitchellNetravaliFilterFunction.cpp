/*
 * Hands blur and ring to the cubic as B and C, keeping both so that description() can print them.
 */
#include "graphics/MitchellNetravaliFilterFunction.h"

#include "utils/StringUtils.h"

MitchellNetravaliFilterFunction::MitchellNetravaliFilterFunction(double blur_, double ring_)
    : blur(blur_)
    , ring(ring_)
    , mn(blur_, ring_)
{
}

std::string MitchellNetravaliFilterFunction::description() const
{
	return "mn_cubic (blur=" + doubleToString(blur, 6) + ", ring=" + doubleToString(ring, 6) + ")";
}
