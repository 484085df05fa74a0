#pragma once

// Placeholder with no data and no behaviour.
class ParallelFor
{
public:
	ParallelFor() {}
	~ParallelFor() {}
};
