#pragma once

#include "geometry/Geometry.h"
#include "utils/AlignedRef.h"
#include "utils/NameMap.h"

// The named objects of one scene load (a scene file with its includes), looked up by the elements that follow
// their own: meshes by name (the context holds a counted reference to each) and whether the tone mapping was
// seen. Names resolve in document order.
class SceneLoadContext
{
public:
	NameMap<AlignedRef<Geometry, 16>> meshes;
	bool tonemapping_seen = false;
};
