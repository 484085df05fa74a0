#pragma once

// Trees of the tests live in 16-byte aligned storage, as the mesh build places them; TreePtr owns one.

#include "GeometryTestUtils.h"

#include "geometry/RayMesh.h"
#include "utils/SSE.h"

#include <memory>
#include <new>

namespace geomtest
{

// Destroys a tree placed in SSE::alignedMalloc storage and frees the storage.
struct AlignedTreeDeleter
{
	template <class TreeType>
	void operator()(TreeType* tree) const
	{
		tree->~TreeType();
		SSE::alignedFree(tree);
	}
};

template <class TreeType>
using TreePtr = std::unique_ptr<TreeType, AlignedTreeDeleter>;

// A constructed, not yet built tree over mesh.
template <class TreeType>
TreePtr<TreeType> newTree(RayMesh& mesh)
{
	void* mem = SSE::alignedMalloc(sizeof(TreeType), 16);
	try
	{
		return TreePtr<TreeType>(new(mem) TreeType(&mesh));
	}
	catch(...)
	{
		SSE::alignedFree(mem);
		throw;
	}
}

// A tree over mesh, built quietly.
template <class TreeType>
TreePtr<TreeType> buildTree(RayMesh& mesh)
{
	TreePtr<TreeType> tree = newTree<TreeType>(mesh);
	RecordingPrintOutput out;
	tree->build(out, false);
	return tree;
}

} // namespace geomtest
