#pragma once

// Asked by long work whether the work it serves is being stopped, so that it can end early: a preprocess or a
// warm-up that runs before a thread reads its commands looks at stopRequested; preparation work (scene
// loading, subdivision levels, per-object builds, tree stages) calls check between its passes, which throws
// StopRequested, and unwinds to the render control, which ends without rendering. stopRequested may be called
// from any thread, often; it is cheap and takes nothing away from what it looks at. A null query never stops.
class StopRequested
{
};

class StopQuery
{
public:
	virtual ~StopQuery() {}
	virtual bool stopRequested() const = 0;

	static void check(const StopQuery* query)
	{
		if(query && query->stopRequested())
			throw StopRequested();
	}
};
