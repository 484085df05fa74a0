#pragma once

#include "utils/MySocket.h"
#include "utils/Networking.h"
#include "utils/SocketShouldAbortCallback.h"

#include <atomic>
#include <chrono>
#include <memory>

// Creates the process-wide Networking instance for one test and removes it afterwards.
class NetworkingInstance
{
public:
	NetworkingInstance() { Networking::install(std::make_unique<Networking>()); }
	~NetworkingInstance() { Networking::destroy(); }
	NetworkingInstance(const NetworkingInstance&) = delete;
	NetworkingInstance& operator=(const NetworkingInstance&) = delete;
};

// A listener on a free loopback port and one connection accepted from it.
struct LoopbackPair
{
	LoopbackPair()
	{
		listener.bindAndListen(0);
		client = std::make_unique<MySocket>(IPAddress(std::string("127.0.0.1")), listener.getThisEndPort());
		listener.acceptConnection(server, nullptr);
	}

	MySocket listener;
	std::unique_ptr<MySocket> client;
	MySocket server;
};

// How long a test waits for an event before it takes it for a hang. Only a faulty test waits this long: a
// loaded machine (sanitizers, twice as many test jobs as cores) may take many seconds for what an idle one
// does at once, so no test may depend on anything being faster than this.
constexpr double kHangSeconds = 300.0;

// Gives up after a time limit, so that a faulty test fails instead of hanging.
class TimeLimit : public SocketShouldAbortCallback
{
public:
	explicit TimeLimit(double seconds_ = kHangSeconds)
	    : start(std::chrono::steady_clock::now())
	    , seconds(seconds_)
	{
	}
	bool shouldAbort() override
	{
		return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds;
	}

private:
	std::chrono::steady_clock::time_point start;
	double seconds;
};
