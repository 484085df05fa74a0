#pragma once

#include <cstdint>

// CPU reference of the GPU two-level ray tracing kernel, over the GPU's flat records: a top-level BVH over
// objects, and per object a BVH over its triangles in object space (all objects' nodes in one array).
// A node holds its two children's boxes; an inner node names its children by node index, a leaf gives the
// [first, end) range of its objects (top level) or triangles (object level). Node 0 is the top-level root.
// Boxes are (min x, y, z, max x, y, z). Matrices are column-major: element (r, c) is m[4c + r].
class KernelCPUReference final
{
public:
	struct Object
	{
		float world_to_object[16];
		int32_t root_node; // index of the object's root in the object node array
		int32_t pad[3];
	};

	struct BVHNode
	{
		float left_box[6];
		float right_box[6];
		int32_t left;  // left child, or the first index of a leaf
		int32_t right; // right child, or the end index of a leaf
		int32_t leaf;  // non-zero for a leaf
		int32_t pad;
	};

	struct Triangle
	{
		float v0[3];
		float edge1[3];
		float edge2[3];
		int32_t triangle_index;
	};

	struct Ray
	{
		float origin[4];    // w unused
		float direction[4]; // w unused
	};

	struct Result
	{
		int32_t object_index;   // index in the object array; -1 on a miss
		int32_t triangle_index; // the triangle record's index; -1 on a miss
		float dist;             // ray parameter of the closest hit, -1 on a miss
		float u, v;             // barycentric coordinates of the hit along edge 1 and edge 2
		int32_t pad[3];
	};

	// Traces ray ray_index into results[ray_index]; does nothing when ray_index >= num_rays.
	// Hits are the closest two-sided Moller-Trumbore hits with t >= 0.
	static void RayTracingKernel(const Object* objects, const BVHNode* top_nodes, const BVHNode* object_nodes,
	                             const Triangle* triangles, const Ray* rays, Result* results, int num_rays,
	                             int ray_index);

	static constexpr int max_stack_depth = 64;
};

static_assert(sizeof(KernelCPUReference::Object) == 80);
static_assert(sizeof(KernelCPUReference::BVHNode) == 64);
static_assert(sizeof(KernelCPUReference::Triangle) == 40);
static_assert(sizeof(KernelCPUReference::Ray) == 32);
static_assert(sizeof(KernelCPUReference::Result) == 32);
