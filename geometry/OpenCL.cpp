/*
 * Refuses every construction by throwing, whatever device number is passed.
 */
#include "geometry/OpenCL.h"

#include "utils/Exception.h"

OpenCL::OpenCL(int /*device*/)
{
	throw Tavrin::Exception("Open CL disabled.");
}
