/*
 * Carries five scene counts as a plain value message that holds no reference to the scene, so it
 * stays valid after the scene changes or is gone.
 */
#pragma once

#include "utils/ThreadMessage.h"

#include <cstdint>

// Counts of the built scene.
class SceneInfoMessage final : public ThreadMessage
{
public:
	// All five arguments share one type, so a swapped pair still compiles; keep the order at each
	// call.
	SceneInfoMessage(uint32_t num_light_layers_, uint32_t num_objects_, uint32_t num_dynamic_objects_,
	                 uint32_t num_unique_triangles_, uint32_t num_triangles_)
	    : num_light_layers(num_light_layers_)
	    , num_objects(num_objects_)
	    , num_dynamic_objects(num_dynamic_objects_)
	    , num_unique_triangles(num_unique_triangles_)
	    , num_triangles(num_triangles_)
	{
	}

	ThreadMessage* clone() const override
	{
		return new SceneInfoMessage(num_light_layers, num_objects, num_dynamic_objects, num_unique_triangles,
		                            num_triangles);
	}
	std::string debugName() const override { return "SceneInfoMessage"; }

	uint32_t num_light_layers;
	uint32_t num_objects;
	uint32_t num_dynamic_objects;
	uint32_t num_unique_triangles;
	uint32_t num_triangles;
};
