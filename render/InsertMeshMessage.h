#pragma once

#include "utils/ThreadMessage.h"

class RayMesh;

// Command: register a finished mesh in the scene. The mesh passes to the core; deleting the
// message (or a clone, which shares the pointer) leaves it alone.
class InsertMeshMessage final : public ThreadMessage
{
public:
	explicit InsertMeshMessage(RayMesh* mesh_)
	    : mesh(mesh_)
	{
	}

	ThreadMessage* clone() const override { return new InsertMeshMessage(mesh); }
	std::string debugName() const override { return "InsertMeshMessage"; }

	RayMesh* mesh;
};
