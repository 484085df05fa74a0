#pragma once

#include <atomic>

// What a listener sees of one of its proxies, shared by the two threads: whether the slave is in the
// render phase without having sent a frame yet (such a connection may be dropped to make room for
// another), the listener's request to drop it, and its end.
struct ProxyState
{
	std::atomic<bool> awaiting_first_frame{false};
	std::atomic<bool> drop{false};
	std::atomic<bool> ended{false};
};
