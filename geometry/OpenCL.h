#pragma once

// The GPU compute context. This build has no GPU support: constructing one always throws
// Tavrin::Exception "Open CL disabled.".
class OpenCL final
{
public:
	explicit OpenCL(int device);
};
