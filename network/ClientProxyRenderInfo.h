#pragma once

#include <cstdint>

// The render values a master hands to each of its slaves' proxies, and the limits that keep one slave
// from holding the master's resources.
class ClientProxyRenderInfo
{
public:
	ClientProxyRenderInfo()
	    : super_sample_factor(1)
	    , final_frame_wait_s(100.0)
	    , handshake_timeout_s(30.0)
	    , stall_timeout_s(60.0)
	    , max_connections(256)
	{
	}

	uint32_t super_sample_factor;
	// How long a proxy that asked for a final frame waits for it before it drops the connection:
	// the render's frame upload period plus a margin.
	double final_frame_wait_s;
	// From the accept to the slave's scene status; a connection that has not got there is dropped.
	double handshake_timeout_s;
	// Longest pause within a started frame or the scene transfer before the connection is dropped.
	double stall_timeout_s;
	// Connections served at once by a listener; more are closed as soon as they are accepted.
	unsigned int max_connections;
};
