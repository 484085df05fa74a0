/*
 * Fills, refines and indexes a triangle mesh for ray queries. The stream operations append
 * vertices, UV tuples and triangles to flat arrays; a triangle refers to the other two by index
 * and packs its material index and smoothing flag into one word. subdivideAndDisplace() may then
 * weld vertices, derive normals and swap in refined arrays. build() completes the per-triangle
 * data and constructs the tree, or loads it from the disk cache. Ray queries go straight to that
 * tree and face normals use a length stored by build(), so build() must follow the last change to
 * the arrays and precede the first query.
 */
#include "geometry/RayMesh.h"

#include "geometry/BVH.h"
#include "geometry/DisplacementUtils.h"
#include "geometry/GeometryExcep.h"
#include "geometry/KDTree.h"
#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/ObjectInterface.h"
#include "geometry/RendererSettings.h"
#include "geometry/TreeExcep.h"
#include "utils/Clock.h"
#include "utils/FileUtils.h"
#include "utils/Matrix4f.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"
#include "utils/StringUtils.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <unistd.h>

namespace
{

inline Vec3<float> sub(const Vec3<float>& a, const Vec3<float>& b)
{
	return Vec3<float>(a.x - b.x, a.y - b.y, a.z - b.z);
}

inline Vec3<float> cross(const Vec3<float>& a, const Vec3<float>& b)
{
	return Vec3<float>(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

inline float length(const Vec3<float>& a)
{
	return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
}

// Fourth lane 0 marks a direction, which a matrix's translation leaves alone; positions in this
// class carry 1 there.
inline Vec4f dirVec(const Vec3<float>& a)
{
	return Vec4f(a.x, a.y, a.z, 0.0f);
}

// The unit vector along n; (0, 0, 0) for a vector too short to have a direction in single precision.
inline Vec3<float> normalised(const Vec3<float>& n)
{
	const float len2 = n.x * n.x + n.y * n.y + n.z * n.z;
	// Written as a negated test so that a NaN length also takes this branch and yields the zero
	// vector.
	if(!(len2 > 0.0f))
		return Vec3<float>(0, 0, 0);
	const float inv = 1.0f / std::sqrt(len2);
	return Vec3<float>(n.x * inv, n.y * inv, n.z * inv);
}

// Exact comparison is enough: normalised() returns literal zeros for a vector without a direction.
inline bool isZero(const Vec3<float>& n)
{
	return n.x == 0.0f && n.y == 0.0f && n.z == 0.0f;
}

} // namespace

RayMesh::RayMesh(const std::string& name_, bool normal_smoothing_, unsigned int max_num_subdivisions_,
                 double subdivide_pixel_threshold_, bool subdivision_smoothing_, double subdivide_curvature_threshold_,
                 bool merge_vertices_with_same_pos_and_normal_, bool wrap_u_, bool wrap_v_,
                 bool view_dependent_subdivision_, double displacement_error_threshold_)
    : name(name_)
    , tree(nullptr)
    , normal_smoothing(normal_smoothing_)
    , num_uv_sets(0)
    , num_uv_tuples(0)
    , max_num_subdivisions(max_num_subdivisions_)
    , subdivide_pixel_threshold(subdivide_pixel_threshold_)
    , subdivide_curvature_threshold(subdivide_curvature_threshold_)
    , subdivision_smoothing(subdivision_smoothing_)
    , subdivided(false)
    , vertex_normals_given(false)
    , merge_vertices_with_same_pos_and_normal(merge_vertices_with_same_pos_and_normal_)
    , view_dependent_subdivision(view_dependent_subdivision_)
    , displacement_error_threshold(displacement_error_threshold_)
    , wrap_u(wrap_u_)
    , wrap_v(wrap_v_)
{
}

// Mirrors the placement new in build(): the tree lives in SSE::alignedMalloc memory, so it is
// destroyed by hand and given back to the matching free. A plain delete would use the wrong
// allocator.
RayMesh::~RayMesh()
{
	if(tree)
	{
		tree->~Tree();
		SSE::alignedFree(tree);
	}
}

//----------------------------------------------------------------- model stream

void RayMesh::setMaxNumTexcoordSets(unsigned int num_sets)
{
	// The count grows but does not shrink. It has to be final before the first addUVs(), because
	// it is the stride of the flat uvs array and a later change would shift every lookup.
	if(num_sets > num_uv_sets)
		num_uv_sets = num_sets;
}

void RayMesh::addMaterialUsed(const std::string& material_name)
{
	// Indices follow the order of first mention: "a", "b", "a" gives a = 0 and b = 1. A repeated
	// name keeps its index, so triangles already added stay valid.
	if(material_name_to_index.find(material_name) == material_name_to_index.end())
	{
		const unsigned int index = (unsigned int)material_name_to_index.size();
		material_name_to_index[material_name] = index;
	}
}

// The zero normal means "none given". vertex_normals_given is left as it is, so a mesh filled
// through this overload alone gets computed normals in subdivideAndDisplace().
void RayMesh::addVertex(const Vec3<float>& pos)
{
	vertices.push_back(RayMeshVertex(pos, Vec3<float>(0, 0, 0)));
}

void RayMesh::addVertex(const Vec3<float>& pos, const Vec3<float>& normal)
{
	// Just the normal is tested here. A position that is not finite is caught later, when
	// storable() drops the triangles that use it.
	if(!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z))
		throw ModelLoadingStreamHandlerExcep("Invalid normal");
	addVertexUnchecked(pos, normal);
}

void RayMesh::addVertexUnchecked(const Vec3<float>& pos, const Vec3<float>& normal)
{
	vertices.push_back(RayMeshVertex(pos, normalised(normal)));
	// One vertex with a normal sets this for the whole mesh and turns off computeShadingNormals().
	// Vertices added without a normal then keep zero, and build() makes the smooth triangles
	// touching them flat.
	vertex_normals_given = true;
}

void RayMesh::addUVs(const std::vector<Vec2<float>>& new_uvs)
{
	// Every tuple takes exactly num_uv_sets entries: missing sets are padded with (0, 0) and
	// surplus ones ignored. Set s of tuple i is therefore at i * num_uv_sets + s; with 2 sets, set
	// 1 of tuple 3 is entry 7.
	for(unsigned int s = 0; s < num_uv_sets; ++s)
		uvs.push_back(s < new_uvs.size() ? new_uvs[s] : Vec2<float>(0, 0));
	num_uv_tuples++;
}

void RayMesh::addTriangle(const unsigned int* vertex_indices, const unsigned int* uv_indices,
                          unsigned int material_index)
{
	// All checks come before the append, so a rejected triangle leaves the mesh unchanged. The
	// material must have been announced through addMaterialUsed() and the corners added
	// beforehand.
	if(material_index >= material_name_to_index.size())
		throw ModelLoadingStreamHandlerExcep(
		    "Triangle material_index is out of bounds.  (material index=" + toString(material_index) + ")");
	for(int i = 0; i < 3; ++i)
		if(vertex_indices[i] >= vertices.size())
			throw ModelLoadingStreamHandlerExcep(
			    "Triangle vertex index is out of bounds.  (vertex index=" + toString(vertex_indices[i]) + ")");
	// Without UV sets the indices are not checked, yet they are still copied, so uv_indices must
	// point to three readable values in that case too.
	if(num_uv_sets != 0)
		for(int i = 0; i < 3; ++i)
			if(uv_indices[i] >= num_uv_tuples)
				throw ModelLoadingStreamHandlerExcep(
				    "Triangle uv index is out of bounds.  (uv index=" + toString(uv_indices[i]) + ")");

	// The low bit holds the smoothing flag and the bits above it the material index: material 3 is
	// stored as 7 when smooth and as 6 when flat.
	appendTriangleIfNonDegenerate(vertex_indices, uv_indices, material_index * 2 + (normal_smoothing ? 1 : 0));
}

void RayMesh::addTriangleUnchecked(const unsigned int* vertex_indices, const unsigned int* uv_indices,
                                   unsigned int material_index, bool smooth)
{
	appendTriangleIfNonDegenerate(vertex_indices, uv_indices, material_index * 2 + (smooth ? 1 : 0));
}

bool RayMesh::storable(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2)
{
	// Computed in single precision, so length() overflows once a cross product component passes
	// about 1.8e19. Perpendicular edges of 1e10 give 1e20, hence an infinite area, and the
	// triangle is not stored.
	const float area = 0.5f * length(cross(sub(p1, p0), sub(p2, p0)));
	// A NaN or infinite area would give the trees an unbounded box: such triangles are dropped like degenerate ones.
	return !(area < 1e-20f || !std::isfinite(area));
}

void RayMesh::appendTriangleIfNonDegenerate(const unsigned int* vertex_indices, const unsigned int* uv_indices,
                                            uint32_t mat_index_and_flag)
{
	// Reads the corner positions, so the vertex indices must be valid by now; the unchecked
	// callers have to guarantee that themselves. A dropped triangle is not reported, so positions
	// in the triangle list can differ from the order in the input.
	if(!storable(vertices[vertex_indices[0]].pos, vertices[vertex_indices[1]].pos, vertices[vertex_indices[2]].pos))
		return;

	RayMeshTriangle t;
	for(int i = 0; i < 3; ++i)
	{
		t.vertex_indices[i] = vertex_indices[i];
		t.uv_indices[i] = uv_indices[i];
	}
	// Placeholder until build() computes the real value. Until then triangleNormal() multiplies by
	// it and returns a zero vector.
	t.inv_cross_magnitude = 0.0f;
	t.tri_mat_index_and_flag = mat_index_and_flag;
	triangles.push_back(t);
}

// Material indices are carried over as they are and the name maps are not moved, so source must
// number its materials the way this mesh does.
void RayMesh::takeOverUnchecked(RayMesh& source, bool smooth,
                                const std::function<void(Vec3<float>& pos, Vec3<float>& normal)>& to_world)
{
	assert(vertices.empty() && triangles.size() == 0 && num_uv_tuples == 0 && num_uv_sets == source.num_uv_sets);
	vertices.swap(source.vertices);
	for(RayMeshVertex& v : vertices)
	{
		to_world(v.pos, v.normal);
		// to_world may scale or shear, which changes the normal's length; normalising afterwards
		// restores a unit vector, or zero for a normal that was zero.
		v.normal = normalised(v.normal);
	}
	if(!vertices.empty())
		vertex_normals_given = true;

	uvs.swap(source.uvs);
	// The count moves along with the array. Leaving it in source would let addTriangle() there
	// accept UV indices into an array that is now empty.
	num_uv_tuples = source.num_uv_tuples;
	source.num_uv_tuples = 0;

	// Kept in order, as the unchecked add would keep them in world space.
	std::swap(triangles, source.triangles);
	// Compacts in place: kept never runs ahead of i, so a write cannot overwrite a triangle that
	// is still to be read. If the second of three is dropped, the third moves to slot 1.
	size_t kept = 0;
	for(size_t i = 0; i < triangles.size(); ++i)
	{
		RayMeshTriangle t = triangles[i];
		// Tested again because the transform can shrink a triangle below the area limit or push
		// its area out of range.
		if(!storable(vertices[t.vertex_indices[0]].pos, vertices[t.vertex_indices[1]].pos,
		             vertices[t.vertex_indices[2]].pos))
			continue;
		t.inv_cross_magnitude = 0.0f;
		t.tri_mat_index_and_flag = t.getMatIndex() * 2 + (smooth ? 1 : 0);
		triangles[kept++] = t;
	}
	triangles.resize(kept);
}

void RayMesh::releaseMergedData()
{
	// Swapping with an empty temporary gives the memory back; clear() would keep the capacity
	// allocated.
	std::vector<RayMeshVertex>().swap(vertices);
	std::vector<Vec2<float>>().swap(uvs);
	num_uv_tuples = 0;
	triangles = qz::Vector<RayMeshTriangle, 16>();
}

void RayMesh::addUVSetExposition(const std::string& uv_set_name, unsigned int uv_set_index)
{
	uv_set_name_to_index[uv_set_name] = uv_set_index;
}

void RayMesh::endOfModel()
{
	// Checked at the end because addUVSetExposition() accepts any index, so a name may be exposed
	// before the stream has announced how many sets there are.
	for(const auto& entry : uv_set_name_to_index)
		if(entry.second >= num_uv_sets)
			throw ModelLoadingStreamHandlerExcep("UV set with index " + toString(entry.second) +
			                                     " was exposed, but the UV set data was not provided.");
}

//----------------------------------------------------------------- ray queries

double RayMesh::traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
                         unsigned int ignore_tri, HitInfo& hit_out) const
{
	// The tree is used without a null test here and in the three queries below, so build() must
	// have succeeded first.
	return tree->traceRay(ray, max_t, context, object, ignore_tri, hit_out);
}

const qz::AABBox& RayMesh::getAABBoxWS() const
{
	return tree->getAABBoxWS();
}

bool RayMesh::doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
                               unsigned int ignore_tri) const
{
	return tree->doesFiniteRayHit(ray, max_t, context, object, ignore_tri);
}

void RayMesh::getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
                         std::vector<DistanceHitInfo>& hits_out) const
{
	tree->getAllHits(ray, context, object, hits_out);
}

//----------------------------------------------------------------- hit operations

Vec4f RayMesh::getGeometricNormal(const HitInfo& hit) const
{
	return triangleNormal(tri(hit));
}

// Interpolates the corner normals with barycentric weights: u belongs to corner 1, v to corner 2
// and the remainder to corner 0. The result is not renormalised, so it is shorter than 1 where the
// corner normals differ: halfway between two perpendicular ones its length is about 0.707.
Vec4f RayMesh::getShadingNormal(const HitInfo& hit) const
{
	const RayMeshTriangle& t = tri(hit);
	if(!t.isSmooth())
		return getGeometricNormal(hit);
	const float u = hit.sub_elem_coords.x;
	const float v = hit.sub_elem_coords.y;
	return weightedSum(1.0f - u - v, u, v, vertices[t.vertex_indices[0]].normal, vertices[t.vertex_indices[1]].normal,
	                   vertices[t.vertex_indices[2]].normal, 0.0f);
}

Vec4f RayMesh::positionForHitInfo(const HitInfo& hit) const
{
	const RayMeshTriangle& t = tri(hit);
	const float u = hit.sub_elem_coords.x;
	const float v = hit.sub_elem_coords.y;
	return weightedSum(1.0f - u - v, u, v, vertices[t.vertex_indices[0]].pos, vertices[t.vertex_indices[1]].pos,
	                   vertices[t.vertex_indices[2]].pos, 1.0f);
}

Vec2<float> RayMesh::getTexCoords(const HitInfo& hit, unsigned int uv_set) const
{
	const float u = hit.sub_elem_coords.x;
	const float v = hit.sub_elem_coords.y;
	// The three weights add up to 1; u = 0.25 and v = 0.5 leave 0.25 for corner 0. uv_set must be
	// below getNumTexCoordSets(), since cornerUV() does not check it and would read a neighbouring
	// tuple or past the end.
	const float w0 = 1.0f - u - v;
	const Vec2<float>& t0 = cornerUV(hit, 0, uv_set);
	const Vec2<float>& t1 = cornerUV(hit, 1, uv_set);
	const Vec2<float>& t2 = cornerUV(hit, 2, uv_set);
	return Vec2<float>(w0 * t0.x + u * t1.x + v * t2.x, w0 * t0.y + u * t1.y + v * t2.y);
}

void RayMesh::getUVPartialDerivs(const HitInfo& hit, unsigned int uv_set, float& ds_du, float& ds_dv, float& dt_du,
                                 float& dt_dv) const
{
	const Vec2<float>& t0 = cornerUV(hit, 0, uv_set);
	const Vec2<float>& t1 = cornerUV(hit, 1, uv_set);
	const Vec2<float>& t2 = cornerUV(hit, 2, uv_set);
	// Texture coordinates are linear in u and v, so their derivatives are plain corner differences
	// and are the same at every point of the triangle.
	ds_du = t1.x - t0.x;
	ds_dv = t2.x - t0.x;
	dt_du = t1.y - t0.y;
	dt_dv = t2.y - t0.y;
}

void RayMesh::getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const
{
	const RayMeshTriangle& t = tri(hit);
	const RayMeshVertex& a = vertices[t.vertex_indices[0]];
	const RayMeshVertex& b = vertices[t.vertex_indices[1]];
	const RayMeshVertex& c = vertices[t.vertex_indices[2]];
	// Position is p0 + u * (p1 - p0) + v * (p2 - p0), so the derivatives are the two edges. They
	// are not normalised, and their length carries the triangle's size.
	dp_du = dirVec(sub(b.pos, a.pos));
	dp_dv = dirVec(sub(c.pos, a.pos));
	if(t.isSmooth())
	{
		// Derivatives of the interpolated normal as getShadingNormal() returns it, before any
		// normalisation. A flat triangle has one normal throughout, hence the zeros in the other
		// branch.
		dn_du = dirVec(sub(b.normal, a.normal));
		dn_dv = dirVec(sub(c.normal, a.normal));
	}
	else
	{
		dn_du = Vec4f(0, 0, 0, 0);
		dn_dv = Vec4f(0, 0, 0, 0);
	}
}

void RayMesh::getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const
{
	const float* m = to_world.e;
	// Applies the upper 3x3 part of the column-major matrix. The translation in elements 12 to 14
	// is left out because edges are differences of positions, where it cancels.
	auto linear = [m](const Vec3<float>& d)
	{
		return Vec3<float>(m[0] * d.x + m[4] * d.y + m[8] * d.z, m[1] * d.x + m[5] * d.y + m[9] * d.z,
		                   m[2] * d.x + m[6] * d.y + m[10] * d.z);
	};
	areas_out.resize(triangles.size());
	for(unsigned int i = 0; i < triangles.size(); ++i)
	{
		const RayMeshTriangle& t = triangles[i];
		const Vec3<float>& p0 = vertices[t.vertex_indices[0]].pos;
		const Vec3<float> e1 = linear(sub(vertices[t.vertex_indices[1]].pos, p0));
		const Vec3<float> e2 = linear(sub(vertices[t.vertex_indices[2]].pos, p0));
		// The edges are transformed before the cross product, so non-uniform scaling is handled as
		// well. A uniform scale of 2 gives four times the area.
		areas_out[i] = 0.5f * length(cross(e1, e2));
	}
}

void RayMesh::sampleSubElement(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out,
                               Vec4f& normal_out, HitInfo& hit_out) const
{
	// Takes the square root of the first sample so that points spread evenly over the area.
	// Samples (0.25, 0.5) give a = 0.5, hence u = v = 0.25 and weight 0.5 for corner 0.
	sampleSubElementPosition(sub_elem_index, samples, pos_out, hit_out);
	normal_out = triangleNormal(triangles[sub_elem_index]);
}

double RayMesh::subElementSamplingPDF(unsigned int /*sub_elem_index*/, const Vec4f& /*pos*/, double sub_elem_area) const
{
	// Sampling is uniform over the triangle, so the density is constant: an area of 4 gives 0.25.
	// The area must not be zero and must be measured in the space in which the caller wants the
	// density.
	return 1.0 / sub_elem_area;
}

float RayMesh::getBoundingRadius() const
{
	// The radius is measured from the origin of the mesh's space, not from its centre, and counts
	// vertices that no triangle uses. Squares are compared so that one root suffices; an empty
	// mesh gives 0.
	float max_len2 = 0.0f;
	for(const RayMeshVertex& v : vertices)
		max_len2 = std::max(max_len2, v.pos.x * v.pos.x + v.pos.y * v.pos.y + v.pos.z * v.pos.z);
	return std::sqrt(max_len2);
}

//----------------------------------------------------------------- preparation

void RayMesh::subdivideAndDisplace(ThreadContext& context, const ObjectInterface& object,
                                   const Matrix4f& object_to_camera, double pixel_height_at_dist_one,
                                   const std::vector<Plane<float>>& camera_clip_planes, PrintOutput& print_output,
                                   bool verbose)
{
	// Instances share one mesh, so this can be called again after the work is done. A
	// view-dependent refinement fits a single placement relative to the camera and cannot serve a
	// second one, hence the exception instead of a silent return.
	if(subdivided)
	{
		if(view_dependent_subdivision && max_num_subdivisions != 0)
			throw GeometryExcep("Tried to do a view-dependent subdivision on an instanced mesh.");
		return;
	}
	if(max_num_subdivisions > MAX_NUM_SUBDIVISIONS)
		throw GeometryExcep("Mesh '" + getName() + "' asks for " + toString(max_num_subdivisions) +
		                    " subdivision levels; at most " + toString(MAX_NUM_SUBDIVISIONS) + " are allowed.");
	// Welding has to come before the normals are computed. Vertices without normals all hold zero
	// at this point, so equal positions merge, and the faces around them then contribute to one
	// shared normal.
	if(merge_vertices_with_same_pos_and_normal)
		mergeVerticesWithSamePosAndNormal(print_output, verbose);
	if(!vertex_normals_given)
		computeShadingNormals(print_output, verbose);
	if(!object.hasDisplacingMaterial() && max_num_subdivisions == 0)
	{
		// Nothing to refine or displace, but the flag is still set so that later calls skip the
		// welding and normal steps.
		subdivided = true;
		return;
	}

	if(verbose)
		print_output.print("Subdividing and displacing mesh '" + getName() +
		                   "', (max num subdivisions = " + toString(max_num_subdivisions) + ") ...");
	DUOptions options;
	options.object_to_camera = object_to_camera;
	options.wrap_u = wrap_u;
	options.wrap_v = wrap_v;
	options.view_dependent_subdivision = view_dependent_subdivision;
	options.pixel_height_at_dist_one = pixel_height_at_dist_one;
	options.subdivide_pixel_threshold = subdivide_pixel_threshold;
	options.subdivide_curvature_threshold = subdivide_curvature_threshold;
	options.displacement_error_threshold = displacement_error_threshold;
	options.max_num_subdivisions = max_num_subdivisions;
	options.camera_clip_planes = camera_clip_planes;

	// The refinement writes to separate arrays that are swapped in after it succeeds. If it
	// throws, the mesh keeps its unrefined geometry and subdivided stays false.
	qz::Vector<RayMeshTriangle, 16> new_tris;
	std::vector<RayMeshVertex> new_verts;
	std::vector<Vec2<float>> new_uvs;
	try
	{
		DisplacementUtils::subdivideAndDisplace(print_output, context, object, subdivision_smoothing, triangles,
		                                        vertices, uvs, num_uv_sets, options, new_tris, new_verts, new_uvs);
	}
	catch(std::bad_alloc&)
	{
		// max_num_subdivisions comes from the scene and every level can quadruple the mesh.
		throw GeometryExcep("Out of memory while subdividing mesh '" + getName() + "'.");
	}
	catch(GeometryExcep& e)
	{
		throw GeometryExcep("Failed to subdivide mesh '" + getName() + "'" +
		                    (source.empty() ? "" : " (" + source + ")") + ": " + e.what());
	}
	// The mesh's own smoothing setting holds for the refined triangles too, so that instanced and merged copies
	// of one mesh are shaded alike.
	if(normal_smoothing)
		for(size_t i = 0; i < new_tris.size(); ++i)
			new_tris[i].tri_mat_index_and_flag |= 1;
	triangles = std::move(new_tris);
	vertices.swap(new_verts);
	uvs.swap(new_uvs);
	// uvs is flat, so the tuple count is its size divided by the stride: 12 entries with 2 sets
	// are 6 tuples. The test avoids a division by zero for a mesh without UVs.
	num_uv_tuples = num_uv_sets != 0 ? (unsigned int)(uvs.size() / num_uv_sets) : 0;
	if(verbose)
		print_output.print("\tDone.");
	subdivided = true;
}

namespace
{

// Bits of a coordinate for welding: +0 and -0 are one value.
inline uint32_t weldBits(float f)
{
	uint32_t u;
	std::memcpy(&u, &f, 4);
	// The shift drops the sign bit, so only the two zeros become 0 here. Both must hash alike
	// because sameForWelding() treats them as equal; otherwise equal vertices could land in
	// different slots and stay separate.
	return (u << 1) == 0 ? 0u : u;
}

inline uint64_t weldHash(const RayMeshVertex& v)
{
	const float c[6] = {v.pos.x, v.pos.y, v.pos.z, v.normal.x, v.normal.y, v.normal.z};
	uint64_t h = 0x9E3779B97F4A7C15ull;
	for(float f : c)
		h = (h ^ weldBits(f)) * 0xFF51AFD7ED558CCDull;
	// Final mix: the table takes the low bits, which the products above leave poorly mixed.
	h ^= h >> 33;
	h *= 0xC4CEB9FE1A85EC53ull;
	return h ^ (h >> 33);
}

// Same position and normal: every coordinate compares equal (so +0 = -0).
inline bool sameForWelding(const RayMeshVertex& a, const RayMeshVertex& b)
{
	// A NaN compares unequal even to itself, so a vertex holding one would not be merged with
	// anything.
	return a.pos.x == b.pos.x && a.pos.y == b.pos.y && a.pos.z == b.pos.z && a.normal.x == b.normal.x &&
	       a.normal.y == b.normal.y && a.normal.z == b.normal.z;
}

} // namespace

void RayMesh::mergeVerticesWithSamePosAndNormal(PrintOutput& print_output, bool verbose)
{
	if(verbose)
	{
		print_output.print("Merging vertices for mesh '" + getName() + "'...");
		print_output.print("\tInitial num vertices: " + toString((unsigned int)vertices.size()));
	}
	// The welded vertices are numbered in order of first use by the triangles' corners. An open-addressing
	// table of new indices, at most half full, finds a corner's vertex among those already welded.
	std::vector<RayMeshVertex> new_vertices;
	std::vector<uint32_t> table(1024, 0xFFFFFFFFu);
	// The table size is a power of two, so masking with size - 1 replaces a modulo. Doubling keeps
	// it that way.
	size_t mask = table.size() - 1;
	for(unsigned int i = 0; i < triangles.size(); ++i)
		for(int c = 0; c < 3; ++c)
		{
			// A reference into the triangle, so the corner is renumbered in place. UV indices are
			// left alone, which lets corners with different texture coordinates share one welded
			// vertex.
			uint32_t& index = triangles[i].vertex_indices[c];
			const RayMeshVertex& v = vertices[index];
			size_t slot = weldHash(v) & mask;
			// Linear probing that stops at an equal vertex or at a free slot. It terminates
			// because at least half of the slots are free.
			while(table[slot] != 0xFFFFFFFFu && !sameForWelding(new_vertices[table[slot]], v))
				slot = (slot + 1) & mask;
			if(table[slot] != 0xFFFFFFFFu)
			{
				index = table[slot];
				continue;
			}
			const uint32_t n = (uint32_t)new_vertices.size();
			new_vertices.push_back(v);
			table[slot] = n;
			index = n;
			// Grows as soon as the table is more than half full: with 1024 slots, the 513th vertex
			// triggers the move to 2048.
			if(2 * new_vertices.size() > table.size())
			{
				std::vector<uint32_t> bigger(table.size() * 2, 0xFFFFFFFFu);
				mask = bigger.size() - 1;
				for(uint32_t k = 0; k < (uint32_t)new_vertices.size(); ++k)
				{
					// Slots depend on the mask, so every vertex is placed anew. The vertices are
					// known to differ, so looking for a free slot is enough and no comparison is
					// needed.
					size_t s2 = weldHash(new_vertices[k]) & mask;
					while(bigger[s2] != 0xFFFFFFFFu)
						s2 = (s2 + 1) & mask;
					bigger[s2] = k;
				}
				table.swap(bigger);
			}
		}
	// The old list is replaced only now because the loop reads old vertices through indices not
	// yet renumbered. Vertices that no triangle uses are lost here.
	vertices.swap(new_vertices);
	if(verbose)
	{
		print_output.print("\tNew num vertices: " + toString((unsigned int)vertices.size()));
		print_output.print("\tDone.");
	}
}

void RayMesh::computeShadingNormals(PrintOutput& print_output, bool verbose)
{
	if(verbose)
		print_output.print("Computing shading normals for mesh '" + getName() + "'.");
	// The normals are used as accumulators below, so they start at zero; whatever they held before
	// is discarded.
	for(RayMeshVertex& v : vertices)
		v.normal = Vec3<float>(0, 0, 0);
	for(unsigned int i = 0; i < triangles.size(); ++i)
	{
		const uint32_t* idx = triangles[i].vertex_indices;
		const Vec3<float>& p0 = vertices[idx[0]].pos;
		// Unit face normals give every triangle the same weight whatever its size, and the winding
		// order decides which side they point to. Two faces with normals (1, 0, 0) and (0, 1, 0)
		// give a shared vertex about (0.707, 0.707, 0).
		const Vec3<float> n = normalised(cross(sub(vertices[idx[1]].pos, p0), sub(vertices[idx[2]].pos, p0)));
		for(int c = 0; c < 3; ++c)
		{
			Vec3<float>& vn = vertices[idx[c]].normal;
			vn = Vec3<float>(vn.x + n.x, vn.y + n.y, vn.z + n.z);
		}
	}
	// A vertex that no triangle uses, or whose face normals cancel, keeps (0, 0, 0) rather than NaN.
	for(RayMeshVertex& v : vertices)
		v.normal = normalised(v.normal);
}

void RayMesh::build(const std::string& base_dir, const RendererSettings& settings, PrintOutput& print_output,
                    bool verbose)
{
	const double start_time = getCurTimeRealSec();
	if(triangles.size() == 0)
		throw GeometryExcep("No triangles in mesh.");
	// The tree is built once and keeps working on this mesh, so a repeated call for an instanced
	// mesh ends here.
	if(tree)
		return;

	for(unsigned int i = 0; i < triangles.size(); ++i)
	{
		RayMeshTriangle& t = triangles[i];
		// A corner without a normal (given as zero, or one whose faces cancel) cannot be interpolated:
		// the triangle is shaded with its geometric normal.
		if(t.isSmooth() &&
		   (isZero(vertices[t.vertex_indices[0]].normal) || isZero(vertices[t.vertex_indices[1]].normal) ||
		    isZero(vertices[t.vertex_indices[2]].normal)))
			t.tri_mat_index_and_flag &= ~1u;
		const Vec3<float>& p0 = vertices[t.vertex_indices[0]].pos;
		const Vec3<float>& p1 = vertices[t.vertex_indices[1]].pos;
		const Vec3<float>& p2 = vertices[t.vertex_indices[2]].pos;
		// Doubles keep the squared cross product from overflowing or vanishing where single
		// precision would. Perpendicular edges of length 2 and 3 give a cross product of length 6,
		// so 1/6 is stored, and triangleNormal() needs no square root per hit.
		const double e1[3] = {(double)p1.x - p0.x, (double)p1.y - p0.y, (double)p1.z - p0.z};
		const double e2[3] = {(double)p2.x - p0.x, (double)p2.y - p0.y, (double)p2.z - p0.z};
		const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
		                     e1[0] * e2[1] - e1[1] * e2[0]};
		t.inv_cross_magnitude = (float)(1.0 / std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
	}

	try
	{
		// The threshold itself already selects the BVH: with a threshold of 1000, 999 triangles
		// get a kd-tree and 1000 get a BVH. The destructor relies on both being allocated with
		// SSE::alignedMalloc.
		if((int)triangles.size() < settings.bih_tri_threshold)
			tree = new(SSE::alignedMalloc(sizeof(qz::KDTree), 16)) qz::KDTree(this);
		else
			tree = new(SSE::alignedMalloc(sizeof(qz::BVH), 16)) qz::BVH(this);
	}
	catch(qz::TreeExcep& e)
	{
		throw GeometryExcep("Exception while creating tree: " + e.what());
	}

	if(verbose)
	{
		print_output.print("Building Mesh '" + name + "'...");
		print_output.print("\t" + toString((unsigned int)vertices.size()) + " vertices (" +
		                   getNiceByteSize(vertices.size() * sizeof(RayMeshVertex)) + ")");
		print_output.print("\t" + toString((unsigned int)triangles.size()) + " triangles (" +
		                   getNiceByteSize((unsigned long long)triangles.size() * sizeof(RayMeshTriangle)) + ")");
	}

	// Stays false when the cache is off, the file is missing or unreadable, or loading throws;
	// each of these cases falls through to a full build below.
	bool loaded = false;
	if(settings.cache_trees && tree->diskCachable())
	{
		const std::string path = treeCachePath(base_dir);
		// Anything but a regular file (a FIFO would block the read) is replaced by the rebuilt tree's save.
		const bool regular = FileUtils::isRegularFile(path);
		if(!regular && FileUtils::fileExists(path))
			print_output.print("\tTree cache file '" + path + "' is not a regular file, rebuilding tree...");
		std::ifstream file;
		if(regular)
			file.open(path, std::ios::binary);
		if(!file.is_open())
		{
			if(verbose)
				print_output.print("\tCouldn't find matching cached tree file, rebuilding tree...");
		}
		else
		{
			try
			{
				tree->buildFromStream(file, print_output, verbose);
				loaded = true;
			}
			catch(qz::TreeExcep& e)
			{
				// A bad cache file is reported but not fatal. The rebuild runs on the same tree
				// object and its save goes to the same path, replacing the file.
				print_output.print("\tError while loading cached tree: " + e.what());
			}
		}
	}

	if(!loaded)
	{
		try
		{
			tree->build(print_output, verbose);
		}
		catch(qz::TreeExcep& e)
		{
			throw GeometryExcep("Exception while building tree: " + e.what());
		}
		if(settings.cache_trees && tree->diskCachable())
			saveTreeToCache(base_dir, print_output, verbose);
	}

	if(verbose)
	{
		const double elapsed = getCurTimeRealSec() - start_time;
		print_output.print("Done Building Mesh '" + name + "'. (Time taken: " + doubleToString(elapsed, 5) + " s)");
	}
}

const std::string RayMesh::treeCachePath(const std::string& base_dir)
{
	// The name comes from the tree's checksum, not the mesh's name, so a renamed mesh can still
	// find its file.
	return FileUtils::join(base_dir, FileUtils::join("cache/tree_cache", toString(tree->checksum()) + ".tre"));
}

void RayMesh::saveTreeToCache(const std::string& base_dir, PrintOutput& print_output, bool verbose)
{
	// Several processes share the cache folder: write a per-process temporary file, check the stream, then
	// rename it over the target so that a reader never sees a partial file.
	const std::string path = treeCachePath(base_dir);
	// Placed next to the target because a rename is atomic only within one file system; the
	// process id keeps concurrent writers apart.
	const std::string temp_path = path + "." + toString((unsigned int)getpid()) + ".tmp";
	if(verbose)
		print_output.print("\tSaving tree to '" + path + "'...");
	bool ok = false;
	{
		std::ofstream file(temp_path, std::ios::binary | std::ios::trunc);
		if(file)
		{
			tree->saveTree(file);
			// Buffered data may be written only on closing, so a full disk can show up as late as
			// this. The stream state is therefore read after close().
			file.close();
			ok = !file.fail();
		}
	}
	if(ok)
	{
		try
		{
			FileUtils::moveFile(temp_path, path);
		}
		catch(FileUtils::FileUtilsExcep&)
		{
			ok = false;
		}
	}
	// A failed save costs only the next run's loading time, since the tree in memory is complete.
	// The partial file is removed, the problem is printed even when not verbose, and nothing is
	// thrown.
	if(!ok)
	{
		std::remove(temp_path.c_str());
		print_output.print("\tFailed to open file '" + path + "' for writing.");
		return;
	}
	if(verbose)
		print_output.print("\tDone.");
}

void RayMesh::printTreeStats()
{
	// Before build() there is no tree, and the call does nothing.
	if(tree)
		tree->printStats();
}

void RayMesh::printTraceStats()
{
	if(tree)
		tree->printTraceStats();
}
