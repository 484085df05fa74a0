/*
 * Traces one ray through a two-level BVH on the CPU and records its closest hit. The top-level
 * walk hands each object range it reaches to a callback, which moves the ray into the object's
 * space and walks that object's own tree, testing the triangles in its leaves. Both walks share
 * the closest distance g, kept in the world ray's parameter, so a hit in one object also prunes
 * the objects visited later.
 */
#include "geometry/KernelCPUReference.h"

#include <cassert>
#include <cmath>

namespace
{

using Node = KernelCPUReference::BVHNode;

struct SlabRay
{
	float o[3];
	float d[3];
	float inv_d[3];
};

SlabRay makeSlabRay(const float o[3], const float d[3])
{
	SlabRay r;
	for(int a = 0; a < 3; ++a)
	{
		r.o[a] = o[a];
		r.d[a] = d[a];
		// A zero component gives an infinity: with origin 0 and a slab from 1 to 3 both distances
		// are +inf, a miss; with origin 2 they are -inf and +inf, which leaves the range
		// unchanged.
		r.inv_d[a] = 1.0f / d[a];
	}
	return r;
}

// Slab test with the entry clamped at 0 and the exit at far. fmin/fmax drop the NaN of a ray lying in a slab's
// plane.
inline bool hitsBox(const float* box, const SlabRay& r, float far)
{
	float near_t = 0.0f, far_t = far;
	for(int a = 0; a < 3; ++a)
	{
		const float t0 = (box[a] - r.o[a]) * r.inv_d[a];
		const float t1 = (box[a + 3] - r.o[a]) * r.inv_d[a];
		near_t = std::fmax(near_t, std::fmin(t0, t1));
		far_t = std::fmin(far_t, std::fmax(t0, t1));
	}
	// Inclusive, so a box of zero thickness can still be hit.
	return near_t <= far_t;
}

// Depth-first walk from root: the left child first when its box is hit, the right one pushed when both are.
// Leaves go to leaf(first, end); the exit distance is re-read as *g * g_scale so that closer hits prune.
template <class LeafFunc>
inline void walk(const Node* nodes, int root, const SlabRay& r, const float* g, float g_scale, LeafFunc leaf)
{
	// Holds at most one pending right child per level of the current path.
	int stack[KernelCPUReference::max_stack_depth];
	int size = 0;
	int current = root;
	for(;;)
	{
		const Node& node = nodes[current];
		if(node.leaf)
			leaf(node.left, node.right);
		else
		{
			const float far = *g * g_scale;
			const bool hit_left = hitsBox(node.left_box, r, far);
			const bool hit_right = hitsBox(node.right_box, r, far);
			if(hit_left)
			{
				if(hit_right)
				{
					assert(size < KernelCPUReference::max_stack_depth);
					stack[size++] = node.right;
				}
				current = node.left;
				continue;
			}
			if(hit_right)
			{
				current = node.right;
				continue;
			}
		}
		if(size == 0)
			return;
		// A popped node is not tested again against a g that shrank meanwhile; its children's
		// boxes are.
		current = stack[--size];
	}
}

// Two-sided Moller-Trumbore: u >= 0, v >= 0, u + v <= 1, t >= 0.
inline bool intersect(const KernelCPUReference::Triangle& tri, const SlabRay& r, float& t, float& u, float& v)
{
	const float* e1 = tri.edge1;
	const float* e2 = tri.edge2;
	const float* d = r.d;
	const float p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
	const float det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
	if(det == 0.0f)
		return false;
	const float inv = 1.0f / det;
	const float s[3] = {r.o[0] - tri.v0[0], r.o[1] - tri.v0[1], r.o[2] - tri.v0[2]};
	u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
	// Written negated so that a NaN also rejects.
	if(!(u >= 0.0f && u <= 1.0f))
		return false;
	const float q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
	v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
	if(!(v >= 0.0f && u + v <= 1.0f))
		return false;
	t = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
	return t >= 0.0f;
}

} // namespace

void KernelCPUReference::RayTracingKernel(const Object* objects, const BVHNode* top_nodes, const BVHNode* object_nodes,
                                          const Triangle* triangles, const Ray* rays, Result* results, int num_rays,
                                          int ray_index)
{
	// An index out of range leaves results untouched.
	if(ray_index < 0 || ray_index >= num_rays)
		return;
	const Ray& ray = rays[ray_index];
	Result& result = results[ray_index];
	result.object_index = -1;
	result.triangle_index = -1;
	result.u = result.v = 0.0f;

	float g = 1.0e35f;
	const SlabRay world_ray = makeSlabRay(ray.origin, ray.direction);
	walk(top_nodes, 0, world_ray, &g, 1.0f,
	     [&](int first_object, int end_object)
	     {
		     for(int i = first_object; i < end_object; ++i)
		     {
			     const float* m = objects[i].world_to_object;
			     const float* o = ray.origin;
			     const float* d = ray.direction;
			     float oo[3], od[3];
			     for(int r = 0; r < 3; ++r)
			     {
				     // A point takes the translation in m[12..14]; the direction below must not.
				     oo[r] = m[r] * o[0] + m[4 + r] * o[1] + m[8 + r] * o[2] + m[12 + r];
				     od[r] = m[r] * d[0] + m[4 + r] * d[1] + m[8 + r] * d[2];
			     }
			     const float len = std::sqrt(od[0] * od[0] + od[1] * od[1] + od[2] * od[2]);
			     // Skips an object whose matrix collapses the direction, before the division by
			     // len.
			     if(!(len > 0.0f))
				     continue;
			     // With a matrix that halves lengths and a unit world direction, len is 0.5, so an
			     // object-space t of 3 becomes 3 / 0.5 = 6 in g.
			     for(float& c : od)
				     c /= len;
			     const SlabRay object_ray = makeSlabRay(oo, od);
			     // Object-space distances are len times the world ray's parameter.
			     walk(object_nodes, objects[i].root_node, object_ray, &g, len,
			          [&](int first_tri, int end_tri)
			          {
				          for(int k = first_tri; k < end_tri; ++k)
				          {
					          // Locals, because intersect writes u and v even for triangles it
					          // then rejects.
					          float t, u, v;
					          // Strictly less, so the first of several equally distant hits stays.
					          if(intersect(triangles[k], object_ray, t, u, v) && t / len < g)
					          {
						          g = t / len;
						          result.object_index = i;
						          result.triangle_index = triangles[k].triangle_index;
						          result.u = u;
						          result.v = v;
					          }
				          }
			          });
		     }
	     });
	// Without a hit g is still 1e35, which becomes -1.
	result.dist = g < 1.0e30f ? g : -1.0f;
}
