#pragma once

#include "network/RenderProtocol.h"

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
	    , first_frame_wait_s(3600.0)
	    , frame_gap_limit_s(300.0)
	    , frame_time_margin_s(RenderProtocol::FRAME_TIME_MARGIN_S)
	    , min_frame_rate(RenderProtocol::MIN_FRAME_RATE)
	    , max_connections(256)
	    , max_frames_in_flight(4)
	{
	}

	uint32_t super_sample_factor;
	// How long after a stop a proxy waits for the frames still to come (the final frame when it asked
	// for one, else the frame arriving) before it drops the connection, whatever arrives meanwhile:
	// the render's frame upload period plus a margin.
	double final_frame_wait_s;
	// From the accept to the slave's scene status; a connection that has not got there is dropped.
	double handshake_timeout_s;
	// Longest time a started frame or the scene transfer may move less than 64 KiB before the
	// connection is dropped.
	double stall_timeout_s;
	// Longest time from the scene exchange to the first frame (the slave loads and builds the scene
	// first), and from the end of a frame to the start of the next; a connection that sends none is
	// dropped.
	double first_frame_wait_s;
	double frame_gap_limit_s;
	// Longest time a frame holds a receive buffer: the margin plus the frame's bytes at the minimum rate
	// (bytes per second), whatever its progress. The wait for a buffer counts against no limit of the
	// slave's; it ends when a buffer is free (or with a stop's wait).
	double frame_time_margin_s;
	double min_frame_rate;
	// Connections served at once by a listener. One more is closed as soon as it is accepted, unless a
	// connection that has sent no frame since its scene exchange can be dropped to make room for it.
	unsigned int max_connections;
	// Frames received at once by a listener's proxies (each holds one film's worth of memory); further
	// proxies wait for one of them to end.
	unsigned int max_frames_in_flight;
};
