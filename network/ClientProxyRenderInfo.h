#pragma once

#include <cstdint>

// The render values a master hands to each of its slaves' proxies.
class ClientProxyRenderInfo
{
public:
	ClientProxyRenderInfo()
	    : super_sample_factor(1)
	    , final_frame_wait_s(100.0)
	{
	}

	uint32_t super_sample_factor;
	// How long a proxy that asked for a final frame waits for it before it drops the connection:
	// the render's frame upload period plus a margin.
	double final_frame_wait_s;
};
