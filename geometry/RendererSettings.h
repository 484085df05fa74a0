#pragma once

// Render settings read by the geometry code.
class RendererSettings
{
public:
	bool cache_trees = true;         // use the tree cache
	int bih_tri_threshold = 1100000; // meshes with at least this many triangles get a BVH
};
