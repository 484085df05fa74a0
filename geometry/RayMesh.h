#pragma once

#include "geometry/Geometry.h"
#include "geometry/ModelLoadingStreamHandler.h"
#include "geometry/RayMeshTriangle.h"
#include "geometry/RayMeshVertex.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"
#include "utils/Vector.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qz
{
class Tree;
}

// The triangle mesh shape: vertices with normals, triangles with material and smoothing flag, and
// several UV sets, filled through the model stream operations and then built once into a triangle tree.
// Stream operations check their input and throw ModelLoadingStreamHandlerExcep, keeping what was added before.
// Triangles whose area is below 1e-20 or not finite are dropped silently.
class RayMesh final : public Geometry, public ModelLoadingStreamHandler
{
public:
	// Each level halves the edges it splits; past this many, midpoints no longer differ from their ends in
	// single precision.
	static constexpr unsigned int MAX_NUM_SUBDIVISIONS = 30;

	RayMesh(const std::string& name, bool normal_smoothing, unsigned int max_num_subdivisions,
	        double subdivide_pixel_threshold, bool subdivision_smoothing, double subdivide_curvature_threshold,
	        bool merge_vertices_with_same_pos_and_normal, bool wrap_u, bool wrap_v, bool view_dependent_subdivision,
	        double displacement_error_threshold);
	virtual ~RayMesh();

	RayMesh(const RayMesh&) = delete;
	RayMesh& operator=(const RayMesh&) = delete;

	// Geometry
	double traceRay(const Ray& ray, double max_t, ThreadContext& context, const ObjectInterface* object,
	                unsigned int ignore_tri, HitInfo& hit_out) const override;
	const qz::AABBox& getAABBoxWS() const override;
	bool doesFiniteRayHit(const Ray& ray, float max_t, ThreadContext& context, const ObjectInterface* object,
	                      unsigned int ignore_tri) const override;
	std::string getName() const override { return name; }
	// Where the mesh was defined, for messages: "file 'path', line L"; empty when not known.
	void setSource(const std::string& source_) { source = source_; }
	void getAllHits(const Ray& ray, ThreadContext& context, const ObjectInterface* object,
	                std::vector<DistanceHitInfo>& hits_out) const override;
	Vec4f getShadingNormal(const HitInfo& hit) const override;
	Vec4f getGeometricNormal(const HitInfo& hit) const override;
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int uv_set) const override;
	unsigned int getNumTexCoordSets() const override { return num_uv_sets; }
	void getInfoForHit(const HitInfo& hit, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
	                   unsigned int& material_index_out) const override
	{
		const RayMeshTriangle& t = triangles[hit.sub_elem_index];
		geometric_normal_out = triangleNormal(t);
		shading_normal_out = t.isSmooth() ? getShadingNormal(hit) : geometric_normal_out;
		material_index_out = t.getMatIndex();
	}
	void getPartialDerivs(const HitInfo& hit, Vec4f& dp_du, Vec4f& dp_dv, Vec4f& dn_du, Vec4f& dn_dv) const override;
	void getUVPartialDerivs(const HitInfo& hit, unsigned int uv_set, float& ds_du, float& ds_dv, float& dt_du,
	                        float& dt_dv) const override;
	unsigned int getMaterialIndexForTri(unsigned int sub_elem_index) const override
	{
		return triangles[sub_elem_index].getMatIndex();
	}
	void getSubElementSurfaceAreas(const Matrix4f& to_world, std::vector<double>& areas_out) const override;
	void sampleSubElement(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out, Vec4f& normal_out,
	                      HitInfo& hit_out) const override;
	// sampleSubElement without the normal, which for a triangle does not depend on the samples.
	void sampleSubElementPosition(unsigned int sub_elem_index, const Vec2<float>& samples, Vec4f& pos_out,
	                              HitInfo& hit_out) const
	{
		const float a = std::sqrt(samples.x);
		const float u = (1.0f - samples.y) * a;
		const float v = samples.y * a;
		hit_out = HitInfo(sub_elem_index, Vec2<float>(u, v));
		const RayMeshTriangle& t = triangles[sub_elem_index];
		pos_out = weightedSum(1.0f - a, u, v, vertices[t.vertex_indices[0]].pos, vertices[t.vertex_indices[1]].pos,
		                      vertices[t.vertex_indices[2]].pos, 1.0f);
	}
	double subElementSamplingPDF(unsigned int sub_elem_index, const Vec4f& pos, double sub_elem_area) const override;
	bool isEnvSphereGeometry() const override { return false; }
	bool areSubElementsCurved() const override { return false; }
	void subdivideAndDisplace(ThreadContext& context, const ObjectInterface& object, const Matrix4f& object_to_camera,
	                          double pixel_height_at_dist_one, const std::vector<Plane<float>>& camera_clip_planes,
	                          PrintOutput& print_output, bool verbose) override;
	void build(const std::string& base_dir, const RendererSettings& settings, PrintOutput& print_output,
	           bool verbose) override;
	float getBoundingRadius() const override;
	Vec4f positionForHitInfo(const HitInfo& hit) const override;

	// Model stream
	void setMaxNumTexcoordSets(unsigned int num_sets) override;
	void addVertex(const Vec3<float>& pos) override;
	void addVertex(const Vec3<float>& pos, const Vec3<float>& normal) override;
	void addUVs(const std::vector<Vec2<float>>& uvs) override;
	void addTriangle(const unsigned int* vertex_indices, const unsigned int* uv_indices,
	                 unsigned int material_index) override;
	void addUVSetExposition(const std::string& uv_set_name, unsigned int uv_set_index) override;
	void addMaterialUsed(const std::string& material_name) override;
	void endOfModel() override;

	// Used only when merging meshes into one identity mesh: no index or finiteness checks.
	void addVertexUnchecked(const Vec3<float>& pos, const Vec3<float>& normal);
	void addTriangleUnchecked(const unsigned int* vertex_indices, const unsigned int* uv_indices,
	                          unsigned int material_index, bool smooth);
	// Merging into an empty mesh with source's number of UV sets: the same as adding source's vertices
	// (each passed through to_world, which maps position and normal in place), UV tuples and triangles
	// with the unchecked operations, but source's arrays are taken over instead of copied; source is left
	// without vertices, UV tuples and triangles.
	void takeOverUnchecked(RayMesh& source, bool smooth,
	                       const std::function<void(Vec3<float>& pos, Vec3<float>& normal)>& to_world);
	// Frees the vertices, UV tuples and triangles of a mesh that has been merged into another.
	void releaseMergedData();

	// Welds vertices whose position and normal are equal; the vertex list becomes ordered by first use.
	void mergeVerticesWithSamePosAndNormal(PrintOutput& print_output, bool verbose);
	// Vertex normals = normalised sum of the unit face normals of the triangles using the vertex.
	void computeShadingNormals(PrintOutput& print_output, bool verbose);

	// w0 * a + u * b + v * c with the given fourth lane.
	static Vec4f weightedSum(float w0, float u, float v, const Vec3<float>& a, const Vec3<float>& b,
	                         const Vec3<float>& c, float w)
	{
		return Vec4f(w0 * a.x + u * b.x + v * c.x, w0 * a.y + u * b.y + v * c.y, w0 * a.z + u * b.z + v * c.z, w);
	}

	// The unit normal of triangle t (the cross product of its edges times its stored reciprocal length), w = 0.
	Vec4f triangleNormal(const RayMeshTriangle& t) const
	{
		const Vec3<float>& p0 = vertices[t.vertex_indices[0]].pos;
		const Vec3<float> n = cross(vertices[t.vertex_indices[1]].pos - p0, vertices[t.vertex_indices[2]].pos - p0);
		const float s = t.inv_cross_magnitude;
		return Vec4f(n.x * s, n.y * s, n.z * s, 0.0f);
	}

	void printTreeStats();
	void printTraceStats();

	std::string name;
	std::string source;
	qz::Tree* tree;
	bool normal_smoothing;
	std::vector<RayMeshVertex> vertices;
	qz::Vector<RayMeshTriangle, 16> triangles;
	unsigned int num_uv_sets;
	unsigned int num_uv_tuples;
	std::vector<Vec2<float>> uvs;
	unsigned int max_num_subdivisions;
	double subdivide_pixel_threshold;
	double subdivide_curvature_threshold;
	bool subdivision_smoothing;
	bool subdivided;
	bool vertex_normals_given;
	bool merge_vertices_with_same_pos_and_normal;
	bool view_dependent_subdivision;
	double displacement_error_threshold;
	bool wrap_u;
	bool wrap_v;

private:
	// The tree cache file of this mesh's geometry under base_dir.
	const std::string treeCachePath(const std::string& base_dir);
	void saveTreeToCache(const std::string& base_dir, PrintOutput& print_output, bool verbose);
	// Whether a triangle of these corners is stored: its area is at least 1e-20 and finite.
	static bool storable(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2);
	// Stores the triangle unless its area is below 1e-20 or not finite.
	void appendTriangleIfNonDegenerate(const unsigned int* vertex_indices, const unsigned int* uv_indices,
	                                   uint32_t mat_index_and_flag);
	const RayMeshTriangle& tri(const HitInfo& hit) const { return triangles[hit.sub_elem_index]; }
	const Vec2<float>& cornerUV(const HitInfo& hit, int corner, unsigned int uv_set) const
	{
		return uvs[tri(hit).uv_indices[corner] * num_uv_sets + uv_set];
	}
};
