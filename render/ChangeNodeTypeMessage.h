#pragma once

#include "utils/ThreadMessage.h"

// To the network manager client: the node now reports this node type (0 slave, 1 stand-alone,
// 2 master).
class ChangeNodeTypeMessage final : public ThreadMessage
{
public:
	explicit ChangeNodeTypeMessage(int node_type_)
	    : node_type(node_type_)
	{
	}

	ThreadMessage* clone() const override { return new ChangeNodeTypeMessage(node_type); }

	int node_type;
};
