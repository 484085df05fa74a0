/*
 * Sets a kd-tree's counters to a known start and writes them out as one labelled text block
 * through conPrint. The constructor zeroes the scalar members and leaves the histogram map empty,
 * so whoever fills the object can add to it directly. Printing changes nothing and does no
 * arithmetic: totals, averages and the histogram must already agree with each other when print is
 * called.
 */
#include "geometry/TreeStats.h"

#include "utils/ConPrint.h"
#include "utils/StringUtils.h"

namespace qz
{

TreeStats::TreeStats()
    : total_num_nodes(0)
    , num_interior_nodes(0)
    , num_leaf_nodes(0)
    , num_tris(0)
    , num_leaf_geom_tris(0)
    , average_leafnode_depth(0)
    , max_num_leaf_tris(0)
    , max_depth(0)
    , num_cheaper_no_split_leafs(0)
    , num_inseparable_tri_leafs(0)
    , num_maxdepth_leafs(0)
    , num_under_thresh_leafs(0)
    , num_empty_space_cutoffs(0)
{
}

void TreeStats::print() const
{
	conPrint("------------------------ KDTree Stats-----------------------------------");
	conPrint("Nodes");
	conPrint("\tTotal num nodes: " + intToString(total_num_nodes));
	conPrint("\tTotal num interior nodes: " + intToString(num_interior_nodes));
	conPrint("\tTotal num leaf nodes: " + intToString(num_leaf_nodes));
	conPrint("Tri References");
	conPrint("\tnum_tris: " + intToString(num_tris));
	conPrint("\tnum_leaf_geom_tris: " + intToString(num_leaf_geom_tris));
	conPrint("\tmax_num_leaf_tris: " + intToString(max_num_leaf_tris));
	conPrint("\tnum_empty_space_cutoffs: " + intToString(num_empty_space_cutoffs));
	conPrint("Build termination reasons:");
	conPrint("\tCheaper to not split: " + intToString(num_cheaper_no_split_leafs));
	conPrint("\tInseperable: " + intToString(num_inseparable_tri_leafs));
	conPrint("\tReached max depth: " + intToString(num_maxdepth_leafs));
	conPrint("\t<=tris per leaf threshold: " + intToString(num_under_thresh_leafs));
	conPrint("Depth Statistics:");
	conPrint("\tmax depth limit: " + intToString(max_depth));
	conPrint("\tAverage leaf depth: " + doubleToString(average_leafnode_depth, 5));
	conPrint("Number of leaves with N triangles:");
	// std::map iterates in ascending key order, so the lines run from the smallest triangle count
	// to the largest. An empty histogram prints just the heading above.
	for(const auto& entry : leaf_numtri_hist)
		conPrint("\tN=" + intToString(entry.first) + ": " + intToString(entry.second));
	conPrint("-----------------------------------------------------------------------");
}

} // namespace qz
