#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// To the master's front end: a slave is connected (sent again after each frame with its rate).
// key is the slave's end of the connection, "a.b.c.d:port".
class ClientConnectedMessage final : public ThreadMessage
{
public:
	ClientConnectedMessage(const std::string& key_, const std::string& description_, float samples_per_sec_)
	    : key(key_)
	    , description(description_)
	    , samples_per_sec(samples_per_sec_)
	{
	}

	ThreadMessage* clone() const override { return new ClientConnectedMessage(key, description, samples_per_sec); }

	std::string key;
	std::string description;
	float samples_per_sec;
};
