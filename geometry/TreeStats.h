#pragma once

#include <map>

namespace qz
{

// Statistics of a kd-tree, filled by KDTree::getTreeStats and printed with conPrint.
class TreeStats
{
public:
	TreeStats();

	void print() const;

	int total_num_nodes;
	int num_interior_nodes;
	int num_leaf_nodes;
	int num_tris;
	int num_leaf_geom_tris;
	double average_leafnode_depth;
	int max_num_leaf_tris;
	int max_depth;
	int num_cheaper_no_split_leafs;
	int num_inseparable_tri_leafs;
	int num_maxdepth_leafs;
	int num_under_thresh_leafs;
	int num_empty_space_cutoffs;
	std::map<int, int> leaf_numtri_hist; // triangles in a leaf -> number of such leaves
};

} // namespace qz
