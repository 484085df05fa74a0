#pragma once

#include "geometry/DUOptions.h"
#include "geometry/DUTriangle.h"
#include "geometry/DUVertex.h"
#include "geometry/RayMeshTriangle.h"
#include "geometry/RayMeshVertex.h"
#include "utils/Vec2.h"
#include "utils/Vector.h"

#include <vector>

class ObjectInterface;
class PrintOutput;
class ThreadContext;

// Adaptive 1-to-4 midpoint subdivision, optional Loop-style smoothing and displacement of a triangle mesh
// along its vertex normals by the displacement of the object's materials. Runs on the scene-build thread.
// Texture coordinates: set s of UV tuple t is entry t * num_uv_sets + s. Displacements are object-space
// distances. Material exceptions pass through; the inputs are never changed.
class DisplacementUtils
{
public:
	// Refines (up to options.max_num_subdivisions levels), displaces, and writes the result to the three
	// outputs (which must be other objects than the inputs). Smoothing moves only what its level refined:
	// the vertices of triangles that a level leaves unsplit keep their positions, so the parts of a mesh that
	// need no refinement keep their shape. Output triangles have the smoothing bit clear
	// and no inv_cross_magnitude; output normals are unit (or zero where no triangle defines them).
	// Throws GeometryExcep when a level would make more than options.max_num_triangles triangles, before the
	// first level when the triangles sure to split at every level (every triangle outside the view-dependent
	// mode with a curvature threshold of 0 or less; those of non-displacing materials with an error threshold
	// of 0 or less) would. The context's stop query is asked within every level; a stop throws StopRequested.
	static void subdivideAndDisplace(PrintOutput& print, ThreadContext& context, const ObjectInterface& object,
	                                 bool subdivision_smoothing, const qz::Vector<RayMeshTriangle, 16>& tris_in,
	                                 const std::vector<RayMeshVertex>& verts_in, const std::vector<Vec2<float>>& uvs_in,
	                                 unsigned int num_uv_sets, const DUOptions& options,
	                                 qz::Vector<RayMeshTriangle, 16>& tris_out, std::vector<RayMeshVertex>& verts_out,
	                                 std::vector<Vec2<float>>& uvs_out);

	// One subdivision level: splits the triangles that the curvature, displacement-error and (view-dependent)
	// screen-size tests select; midpoints shared along edges, anchored where only one side was split.
	// Returns the number of triangles split.
	static unsigned int linearSubdivision(PrintOutput& print, ThreadContext& context, const ObjectInterface& object,
	                                      const std::vector<DUTriangle>& tris_in, const std::vector<DUVertex>& verts_in,
	                                      const std::vector<Vec2<float>>& uvs_in, unsigned int num_uv_sets,
	                                      const DUOptions& options, std::vector<DUTriangle>& tris_out,
	                                      std::vector<DUVertex>& verts_out, std::vector<Vec2<float>>& uvs_out);

	// One smoothing pass over positions and texture coordinates (Loop's rules on regular parts; borders
	// smoothed as curves; anchored midpoints kept on their edges). Output normals are 0. Vertices flagged in
	// kept (one flag per vertex, when given) keep their position and texture coordinates.
	static void averagePass(const std::vector<DUTriangle>& tris, const std::vector<DUVertex>& verts,
	                        const std::vector<Vec2<float>>& uvs, unsigned int num_uv_sets, const DUOptions& options,
	                        std::vector<DUVertex>& verts_out, std::vector<Vec2<float>>& uvs_out,
	                        const std::vector<bool>* kept = nullptr);

	// Moves each vertex of a displacing triangle along its input normal by the material's displacement at the
	// corner's texture coordinates (the last such corner in list order decides); then anchored vertices go to
	// the midpoint of their end vertices. tris_displaced, when given, gets one true entry per element.
	static void displace(ThreadContext& context, const ObjectInterface& object, const std::vector<DUTriangle>& tris,
	                     const std::vector<DUVertex>& verts_in, const std::vector<Vec2<float>>& uvs,
	                     unsigned int num_uv_sets, std::vector<DUVertex>& verts_out, std::vector<bool>* tris_displaced);

	// Largest |linear interpolation of the corner displacements - material displacement| over a triangular
	// grid of resolution r (object-space distance); 0 when the triangle's material does not displace.
	static float displacementError(ThreadContext& context, const ObjectInterface& object, const DUTriangle& tri,
	                               const std::vector<DUVertex>& displaced_verts, const std::vector<Vec2<float>>& uvs,
	                               unsigned int num_uv_sets, int resolution);

	// Vertex normal = normalised sum of the unit normals of the triangles using it; (0, 0, 0) where no
	// triangle of non-zero area uses the vertex.
	static void computeVertexNormals(const std::vector<DUTriangle>& tris, std::vector<DUVertex>& verts);

	// Midpoint of two values of one texture coordinate, periodic with period 1 when wrap is set.
	static float uvMidpoint(float a, float b, bool wrap);
};
