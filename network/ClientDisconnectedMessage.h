#pragma once

#include "utils/ThreadMessage.h"

#include <string>

// To the master's front end: the connection of the slave with this key has ended.
class ClientDisconnectedMessage final : public ThreadMessage
{
public:
	explicit ClientDisconnectedMessage(const std::string& key_)
	    : key(key_)
	{
	}

	ThreadMessage* clone() const override { return new ClientDisconnectedMessage(key); }

	std::string key;
};
