/*
 * Turns a stream's bad flag into an exception; failbit alone passes.
 */
#include "utils/StreamUtils.h"

namespace StreamUtils
{

void checkWrite(const std::ostream& stream)
{
	if(stream.bad())
		throw StreamUtilsExcep("Write to stream failed.");
}

} // namespace StreamUtils
