#pragma once

#include <string>

// The identifier a node reports to the network manager: host name + ":" + process id.
class NodeUID
{
public:
	NodeUID() {}
	explicit NodeUID(const std::string& id_)
	    : id(id_)
	{
	}

	const std::string& toString() const { return id; }

private:
	std::string id;
};
