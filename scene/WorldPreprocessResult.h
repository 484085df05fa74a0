#pragma once

// Data computed from a built world before a render starts and kept with the world for the rest of the
// render. The world owns it and deletes it (through this base) with itself; higher layers derive from it.
class WorldPreprocessResult
{
public:
	virtual ~WorldPreprocessResult() = default;
};
