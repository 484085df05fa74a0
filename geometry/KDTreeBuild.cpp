// KDTree::build: root box, SAH builder, intersect triangles.
#include "geometry/KDTree.h"

#include "geometry/NLogNKDTreeBuilder.h"
#include "geometry/RayMesh.h"
#include "geometry/TreeExcep.h"
#include "geometry/TreeUtils.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <new>

namespace qz
{

// Turns the mesh's triangles into a traceable tree, writing straight into the members rather than
// into temporaries as the cache loader does. The root box comes first because the SAH builder
// takes it as input to fill the nodes and leaf geometry; the intersect triangles and postBuild
// follow. An empty mesh or exhausted memory ends in TreeExcep.
void KDTree::build(PrintOutput& print_output, bool verbose)
{
	if(verbose)
		print_output.print("\tBuilding kd-tree...");
	if(numTris() == 0)
		throw TreeExcep("Error, tried to build tree with zero triangles.");
	try
	{
		TreeUtils::buildRootAABB(*mesh, root_aabb, print_output, verbose);
		if(verbose)
			print_output.print("\tmax tree depth: " + toString(calcMaxDepth()));
		{
			// The inner scope destroys the builder, and whatever storage it owns, before the
			// intersect triangles are allocated.
			NLogNKDTreeBuilder builder;
			builder.build(print_output, verbose, *this, root_aabb, nodes, leafgeom);
		}
		// Widened before multiplying: at 2^29 nodes of 8 bytes the product is 2^32, which would
		// wrap to 0 in 32 bits.
		const unsigned long long node_bytes = (unsigned long long)nodes.size() * sizeof(KDTreeNode);
		const unsigned long long leaf_bytes = (unsigned long long)leafgeom.size() * sizeof(uint32_t);
		const unsigned long long tri_bytes = (unsigned long long)numTris() * sizeof(MollerTrumboreTri);
		if(verbose)
		{
			print_output.print("\ttotal nodes used: " + toString((unsigned long long)nodes.size()) + " (" +
			                   getNiceByteSize(node_bytes) + ")");
			print_output.print("\ttotal leafgeom size: " + toString((unsigned long long)leafgeom.size()) + " (" +
			                   getNiceByteSize(leaf_bytes) + ")");
			print_output.print("\tAllocing intersect triangles...");
			print_output.print("\tintersect_tris mem usage: " + getNiceByteSize(tri_bytes));
		}
		buildIntersectTris();
		if(verbose)
			print_output.print("\tTotal tree mem usage: " + getNiceByteSize(node_bytes + leaf_bytes + tri_bytes));
		postBuild();
	}
	catch(std::bad_alloc&)
	{
		throw TreeExcep("Memory allocation failed while building kd-tree");
	}
}

} // namespace qz
