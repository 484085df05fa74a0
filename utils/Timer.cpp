/*
 * Formats the elapsed total without pausing or resetting the timer.
 */
#include "utils/Timer.h"

#include "utils/StringUtils.h"

const std::string Timer::elapsedString() const
{
	return doubleToString(getSecondsElapsed(), 5) + " s";
}
