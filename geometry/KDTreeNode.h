#pragma once

#include <cstdint>
#include <cstring>

namespace qz
{

// kd-tree node: two little-endian 32-bit words, also the record layout of the tree cache file.
//  interior: A = split position (float); B = (right child << 3) | (axis << 1) | 1. The left child is the next node.
//  leaf:     A = number of triangles;    B = first leaf-geometry entry << 1.
// Right child 0 is the shared empty leaf, node 0.
class KDTreeNode
{
public:
	KDTreeNode()
	    : a(0)
	    , b(0)
	{
	}

	static KDTreeNode makeInterior(float split, unsigned int axis, uint32_t right_child)
	{
		KDTreeNode n;
		std::memcpy(&n.a, &split, 4);
		n.b = (right_child << 3) | (axis << 1) | 1u;
		return n;
	}
	static KDTreeNode makeLeaf(uint32_t num_tris, uint32_t first_entry)
	{
		KDTreeNode n;
		n.a = num_tris;
		n.b = first_entry << 1;
		return n;
	}

	bool isLeaf() const { return (b & 1u) == 0; }
	// A leaf without triangles (the shared empty leaf or an empty left child).
	bool isEmptyLeaf() const { return (a | (b & 1u)) == 0; }
	float splitVal() const
	{
		float f;
		std::memcpy(&f, &a, 4);
		return f;
	}
	unsigned int splitAxis() const { return (b >> 1) & 3u; }
	unsigned int splitAxisTimes2() const { return b & 6u; }
	uint32_t rightChild() const { return b >> 3; }
	uint32_t numLeafTris() const { return a; }
	uint32_t leafStart() const { return b >> 1; }

	uint32_t a;
	uint32_t b;
};

static_assert(sizeof(KDTreeNode) == 8, "KDTreeNode is a file record of 8 bytes");

} // namespace qz
