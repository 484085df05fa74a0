#pragma once

// Long preparation work (scene loading, subdivision levels, per-object builds, tree stages) asks between its
// passes whether the user has asked the render to stop; check throws StopRequested when so, and the work
// unwinds to the render control, which ends without rendering. A null request never stops.
class StopRequested
{
};

class StopRequest
{
public:
	virtual ~StopRequest() {}

	virtual bool stopRequested() const = 0;

	static void check(const StopRequest* request)
	{
		if(request && request->stopRequested())
			throw StopRequested();
	}
};
