#pragma once

// Asked by long work that runs before or between the points where a thread reads its commands (a preprocess,
// a warm-up) whether the work it serves is being stopped, so that it can end early. stopRequested may be
// called from any thread, often; it is cheap and takes nothing away from what it looks at.
class StopQuery
{
public:
	virtual ~StopQuery() {}
	virtual bool stopRequested() const = 0;
};
