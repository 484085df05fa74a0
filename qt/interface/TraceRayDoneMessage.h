#pragma once

#include "utils/ThreadMessage.h"

// To the front end: the distance a trace-ray request found.
class TraceRayDoneMessage final : public ThreadMessage
{
public:
	explicit TraceRayDoneMessage(double distance_)
	    : distance(distance_)
	{
	}
	ThreadMessage* clone() const override { return new TraceRayDoneMessage(distance); }

	double distance;
};
