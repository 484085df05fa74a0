/*
 * Refines a triangle mesh level by level and moves its vertices along their normals by the
 * material's displacement. Open borders become edge elements that travel with the triangles. In a
 * level, a temporary displaced copy decides which triangles to split, edge midpoints are appended
 * to the undisplaced mesh, and an optional averaging pass smooths the result. Vertex normals are
 * then recomputed, because the next displacement moves along them. The working mesh stays
 * undisplaced until the levels are done, so displacement does not accumulate. Stop requests and
 * the triangle limit end the work by exception.
 */
#include "geometry/DisplacementUtils.h"

#include "geometry/DUEdgeInfo.h"
#include "geometry/DUTexCoordEvaluator.h"
#include "geometry/DUVertIndexPair.h"
#include "geometry/GeometryExcep.h"
#include "geometry/HitInfo.h"
#include "geometry/ObjectInterface.h"
#include "geometry/ThreadContext.h"
#include "geometry/TriBoxIntersection.h"
#include "utils/PrintOutput.h"
#include "utils/StopQuery.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <map>

namespace
{

// Fills the slots that an edge element does not use. It could also be a valid index in a larger
// mesh, so code has to test dimension before reading those slots.
const uint32_t BORDER_MARK = 666;

// The hit passed to every displacement evaluation: displacement depends on texture coordinates alone.
HitInfo placeholderHit()
{
	return HitInfo(0xFFFFFFFFu, Vec2<float>(-666.0f, -666.0f));
}

// Drops whole periods but keeps the sign of x: 1.25 gives 0.25, while -0.25 stays -0.25.
float reduceMod1(double x)
{
	return (float)std::fmod(x, 1.0);
}

Vec2<float> uvMid(const Vec2<float>& a, const Vec2<float>& b, const DUOptions& options)
{
	// The components wrap independently, so a texture may be periodic in u alone.
	return Vec2<float>(DisplacementUtils::uvMidpoint(a.x, b.x, options.wrap_u),
	                   DisplacementUtils::uvMidpoint(a.y, b.y, options.wrap_v));
}

// Unit normal of the triangle, or false when its area is zero or not finite.
bool unitTriNormal(const Vec3<float>& p0, const Vec3<float>& p1, const Vec3<float>& p2, Vec3<float>& n_out)
{
	// The cross product's length is twice the triangle's area, so a collapsed triangle shows up as
	// length 0.
	const Vec3<float> n = cross(p1 - p0, p2 - p0);
	const float len = std::sqrt(dot(n, n));
	// Written as a negated comparison so that a NaN length is rejected too; n_out is then left
	// unset.
	if(!(len > 0.0f) || !std::isfinite(len))
		return false;
	n_out = n * (1.0f / len);
	return true;
}

float angleBetween(const Vec3<float>& a, const Vec3<float>& b)
{
	// Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN;
	// the clamp prevents that. A zero normal gives a dot product of 0 and so a right angle.
	return std::acos(std::max(-1.0f, std::min(1.0f, dot(a, b))));
}

// Whether the triangle of displaced vertices is to be split at this level.
bool shouldSplit(ThreadContext& context, const ObjectInterface& object, const DUTriangle& tri,
                 const std::vector<DUVertex>& displaced, const std::vector<Vec2<float>>& uvs, unsigned int num_uv_sets,
                 const DUOptions& options, size_t num_elements, std::vector<Vec3<float>>& poly,
                 std::vector<Vec3<float>>& clipped)
{
	const DUVertex& v0 = displaced[tri.vertex_indices[0]];
	const DUVertex& v1 = displaced[tri.vertex_indices[1]];
	const DUVertex& v2 = displaced[tri.vertex_indices[2]];
	int resolution = 10;
	if(options.view_dependent_subdivision)
	{
		// View tests use the displaced corners, since those are what the camera would see. poly
		// and clipped are scratch buffers from the caller, reused to save allocations per
		// triangle.
		poly.assign({v0.pos, v1.pos, v2.pos});
		TriBoxIntersection::clipPolyToPlaneHalfSpaces(options.camera_clip_planes, poly, clipped);
		// Nothing of the triangle is left inside the clip planes, so it is out of view and is not
		// refined.
		if(clipped.empty())
			return false;
		float min_x = 3.4028235e38f, min_y = 3.4028235e38f, max_x = -3.4028235e38f, max_y = -3.4028235e38f;
		for(const Vec3<float>& p : clipped)
		{
			// Camera space has y as depth, so dividing x and z by y projects the point onto the
			// plane at distance 1, the same scale as pixel_height_at_dist_one.
			const Vec4f c = options.object_to_camera * Vec4f(p.x, p.y, p.z, 1.0f);
			const float sx = c.x / c.y, sy = c.z / c.y;
			min_x = std::min(min_x, sx);
			max_x = std::max(max_x, sx);
			min_y = std::min(min_y, sy);
			max_y = std::max(max_y, sy);
		}
		const double size = std::max((double)max_x - min_x, (double)max_y - min_y);
		// The larger side of the projected bounding box must exceed the threshold: with 2 pixels
		// and a pixel height of 0.001, a triangle of size 0.0015 is left alone. Passing this test
		// does not split it yet; curvature or displacement error must still ask for it.
		if(!(size > options.subdivide_pixel_threshold * options.pixel_height_at_dist_one))
			return false;
		// A grid of resolution r evaluates (r + 1)(r + 2) / 2 points: 136 for 15, 66 for 10 and 15
		// for 4. Small meshes can afford the dense grid; large ones get the coarse one.
		// num_elements includes the border edges.
		resolution = num_elements <= 99 ? 15 : (num_elements < 10000 ? 10 : 4);
	}
	const float theta = std::max(std::max(angleBetween(v0.normal, v1.normal), angleBetween(v0.normal, v2.normal)),
	                             angleBetween(v1.normal, v2.normal));
	// The comparison is inclusive, so a threshold of 0 splits even a flat triangle. alwaysSplits
	// relies on this and on the inclusive test below; change them together.
	if(theta >= (float)options.subdivide_curvature_threshold)
		return true;
	return (double)DisplacementUtils::displacementError(context, object, tri, displaced, uvs, num_uv_sets,
	                                                    resolution) >= options.displacement_error_threshold;
}

// How often the loops over a level's elements ask whether the build is being stopped.
const size_t STOP_CHECK_INTERVAL = 4096;

inline void checkStopEvery(const ThreadContext& context, size_t i)
{
	// Index 0 passes the test as well, so even a short loop asks once.
	if(i % STOP_CHECK_INTERVAL == 0)
		StopQuery::check(context.stop_request);
}

[[noreturn]] void tooManyTriangles(const DUOptions& options)
{
	throw GeometryExcep("subdivision would make more than " + toString((uint64_t)options.max_num_triangles) +
	                    " triangles; lower max_num_subdivisions or raise the subdivision thresholds.");
}

// Whether every level is sure to split the triangle, and its children: outside the view-dependent mode a
// curvature threshold of 0 or less accepts every angle, and a displacement error threshold of 0 or less
// accepts the error 0 of a material that does not displace.
bool alwaysSplits(const ObjectInterface& object, const DUTriangle& t, const DUOptions& options)
{
	if(options.view_dependent_subdivision)
		return false;
	return (float)options.subdivide_curvature_threshold <= 0.0f ||
	       (options.displacement_error_threshold <= 0.0 && !object.isMaterialDisplacing(t.tri_mat_index));
}

// Fails before any level runs when the triangles sure to split every level alone pass the limit.
void checkPredictedCount(const ObjectInterface& object, const std::vector<DUTriangle>& tris, const DUOptions& options)
{
	// Border edges are counted in neither group, since the limit concerns triangles. The others
	// are assumed to stay unsplit, which makes the prediction a lower bound; linearSubdivision
	// enforces the limit exactly.
	uint64_t sure = 0, others = 0;
	for(const DUTriangle& t : tris)
		if(t.dimension == 2)
			(alwaysSplits(object, t, options) ? sure : others)++;
	const uint64_t limit = options.max_num_triangles;
	// The case distinction keeps the unsigned subtraction from wrapping around when the others
	// already fill the limit.
	const uint64_t room = others >= limit ? 0 : limit - others; // for the sure ones
	uint64_t count = sure;
	for(unsigned int level = 0; level < options.max_num_subdivisions && count != 0; ++level)
	{
		// Dividing the room instead of multiplying the count avoids overflow. With a limit of
		// 50000000 and 1000 sure triangles, room / 4 is 12500000: seven levels pass and reach
		// 16384000, and the eighth is refused.
		if(count > room / 4) // 4 * count + others > limit
			tooManyTriangles(options);
		count *= 4;
	}
}

} // namespace

float DisplacementUtils::uvMidpoint(float a, float b, bool wrap)
{
	// Values less than half a period apart, or not periodic, are simply averaged, without
	// reduction to one period.
	if(!wrap || std::fabs(b - a) < 0.5f)
		return 0.5f * a + 0.5f * b;
	// Otherwise the short way leads across the seam, so the lower value is raised by one period:
	// 0.95 and 0.15 become 0.95 and 1.15, whose midpoint 1.05 reduces to 0.05. A distance of
	// exactly 0.5 also goes this way: 0 and 0.5 give 0.75.
	if(a < b)
		a += 1.0f;
	else
		b += 1.0f;
	return reduceMod1(0.5f * a + 0.5f * b);
}

void DisplacementUtils::subdivideAndDisplace(PrintOutput& print, ThreadContext& context, const ObjectInterface& object,
                                             bool subdivision_smoothing, const qz::Vector<RayMeshTriangle, 16>& tris_in,
                                             const std::vector<RayMeshVertex>& verts_in,
                                             const std::vector<Vec2<float>>& uvs_in, unsigned int num_uv_sets,
                                             const DUOptions& options, qz::Vector<RayMeshTriangle, 16>& tris_out,
                                             std::vector<RayMeshVertex>& verts_out, std::vector<Vec2<float>>& uvs_out)
{
	// Work happens in local copies and the outputs are first written after the final displacement,
	// so an exception from a level leaves them untouched.
	std::vector<DUTriangle> tris;
	tris.reserve(tris_in.size());
	for(size_t i = 0; i < tris_in.size(); ++i)
	{
		const RayMeshTriangle& t = tris_in[i];
		// The low bit of the packed field is a flag and the material index sits above it. The flag
		// is dropped here, and output triangles are written with it at 0.
		tris.push_back(DUTriangle(t.vertex_indices[0], t.vertex_indices[1], t.vertex_indices[2], t.uv_indices[0],
		                          t.uv_indices[1], t.uv_indices[2], t.tri_mat_index_and_flag >> 1, 2));
	}
	std::vector<DUVertex> verts;
	verts.reserve(verts_in.size());
	for(const RayMeshVertex& v : verts_in)
		verts.push_back(DUVertex(v.pos, v.normal));

	// Open borders: edges that exactly one triangle uses, matched by vertex indices alone.
	{
		// Two triangles that share an edge yield five map entries, four of them with count 1,
		// hence four border edges. Vertices at equal positions but with different indices count as
		// separate, so such a join is treated as open.
		std::map<DUVertIndexPair, unsigned int> edge_count;
		for(size_t i = 0; i < tris_in.size(); ++i)
			for(int j = 0; j < 3; ++j)
				edge_count[DUVertIndexPair(tris[i].vertex_indices[j], tris[i].vertex_indices[(j + 1) % 3])]++;
		// The loop appends border edges to the list it walks, so the triangle count is fixed
		// beforehand.
		const size_t num_tris = tris.size();
		for(size_t i = 0; i < num_tris; ++i)
			for(int j = 0; j < 3; ++j)
			{
				// Taken anew for each edge, because the push_back below may reallocate the list
				// and invalidate the reference.
				const DUTriangle& t = tris[i];
				const int k = (j + 1) % 3;
				if(edge_count[DUVertIndexPair(t.vertex_indices[j], t.vertex_indices[k])] == 1)
					tris.push_back(DUTriangle(t.vertex_indices[j], t.vertex_indices[k], BORDER_MARK, t.uv_indices[j],
					                          t.uv_indices[k], BORDER_MARK, BORDER_MARK, 1));
			}
	}
	std::vector<Vec2<float>> uvs = uvs_in;

	std::vector<DUTriangle> new_tris;
	std::vector<DUVertex> new_verts;
	std::vector<Vec2<float>> new_uvs;
	std::vector<bool> kept;
	// Runs before the first level so that a hopeless setting fails at once instead of after
	// minutes of refinement.
	checkPredictedCount(object, tris, options);
	for(unsigned int level = 0; level < options.max_num_subdivisions; ++level)
	{
		StopQuery::check(context.stop_request); // each level takes about four times as long as the last
		print.print("\tDoing subdivision level " + toString(level) + "...");
		const unsigned int num_split = linearSubdivision(print, context, object, tris, verts, uvs, num_uv_sets, options,
		                                                 new_tris, new_verts, new_uvs);
		StopQuery::check(context.stop_request);
		// Smoothing what the level did not split would only shrink it: the vertices of triangles copied
		// unchanged (whose corners all predate the level) keep their positions.
		if(subdivision_smoothing && num_split > 0)
		{
			kept.assign(new_verts.size(), false);
			// Old vertices keep their indices and midpoints are appended after them. A child of a
			// split triangle has at least two midpoints among its corners, so three indices below
			// the old vertex count identify a copied triangle. verts must therefore still hold the
			// old level here.
			for(const DUTriangle& t : new_tris)
				if(t.dimension == 2 && t.vertex_indices[0] < verts.size() && t.vertex_indices[1] < verts.size() &&
				   t.vertex_indices[2] < verts.size())
					for(int c = 0; c < 3; ++c)
						kept[t.vertex_indices[c]] = true;
			// Reads the new mesh and writes the smoothed vertices and UVs straight into verts and
			// uvs, so no swap follows.
			averagePass(new_tris, new_verts, new_uvs, num_uv_sets, options, verts, uvs, &kept);
		}
		else
		{
			verts.swap(new_verts);
			uvs.swap(new_uvs);
		}
		tris.swap(new_tris);
		StopQuery::check(context.stop_request);
		// Replaces the averaged or zeroed normals left by the steps above with unit normals of the
		// undisplaced surface. With no levels at all, the input normals are the ones used for
		// displacement.
		computeVertexNormals(tris, verts);
		print.print("\t\tresulting num vertices: " + toString((unsigned int)verts.size()));
		print.print("\t\tresulting num triangles: " + toString((unsigned int)tris.size()));
		print.print("\t\tDone.");
	}

	StopQuery::check(context.stop_request);
	std::vector<DUVertex> displaced;
	// The one displacement that reaches the output. The normals are then recomputed, since the
	// displaced surface faces other directions than the smooth one.
	displace(context, object, tris, verts, uvs, num_uv_sets, displaced, nullptr);
	computeVertexNormals(tris, displaced);

	tris_out.clear();
	// Border edges served refinement alone and are left out of the result.
	for(const DUTriangle& t : tris)
		if(t.dimension == 2)
		{
			RayMeshTriangle r;
			for(int c = 0; c < 3; ++c)
			{
				r.vertex_indices[c] = t.vertex_indices[c];
				r.uv_indices[c] = t.uv_indices[c];
			}
			r.inv_cross_magnitude = 0.0f;
			r.tri_mat_index_and_flag = t.tri_mat_index << 1;
			tris_out.push_back(r);
		}
	verts_out.clear();
	verts_out.reserve(displaced.size());
	for(const DUVertex& v : displaced)
		verts_out.push_back(RayMeshVertex(v.pos, v.normal));
	uvs_out = uvs;
}

unsigned int DisplacementUtils::linearSubdivision(PrintOutput& print, ThreadContext& context,
                                                  const ObjectInterface& object, const std::vector<DUTriangle>& tris_in,
                                                  const std::vector<DUVertex>& verts_in,
                                                  const std::vector<Vec2<float>>& uvs_in, unsigned int num_uv_sets,
                                                  const DUOptions& options, std::vector<DUTriangle>& tris_out,
                                                  std::vector<DUVertex>& verts_out, std::vector<Vec2<float>>& uvs_out)
{
	// Starting from full copies keeps old vertex and UV indices valid in the output; new entries
	// go behind them.
	verts_out = verts_in;
	uvs_out = uvs_in;
	tris_out.clear();

	std::vector<DUVertex> displaced;
	// The displaced copy serves the split decisions alone. Midpoints are taken from verts_in, so
	// the output mesh remains undisplaced.
	displace(context, object, tris_in, verts_in, uvs_in, num_uv_sets, displaced, nullptr);
	computeVertexNormals(tris_in, displaced);

	std::map<DUVertIndexPair, DUEdgeInfo> edges;
	// UV midpoints need their own map: along a texture seam two triangles share the vertex edge
	// and its midpoint but have different UV tuples.
	std::map<DUVertIndexPair, uint32_t> uv_edges;
	std::vector<bool> split(tris_in.size(), false);
	std::vector<Vec3<float>> poly, clipped;
	size_t num_tris_out =
	    (size_t)std::count_if(tris_in.begin(), tris_in.end(), [](const DUTriangle& t) { return t.dimension == 2; });
	StopQuery::check(context.stop_request);
	for(size_t i = 0; i < tris_in.size(); ++i)
	{
		checkStopEvery(context, i);
		const DUTriangle& t = tris_in[i];
		if(t.dimension != 2)
			continue;
		split[i] =
		    shouldSplit(context, object, t, displaced, uvs_in, num_uv_sets, options, tris_in.size(), poly, clipped);
		if(!split[i])
			continue;
		// A split replaces one triangle by four, a net gain of three. The limit is tested before
		// this triangle's midpoints are stored, so memory stays bounded.
		num_tris_out += 3;
		if(num_tris_out > options.max_num_triangles)
			tooManyTriangles(options);
		for(int j = 0; j < 3; ++j)
		{
			const int k = (j + 1) % 3;
			const DUVertIndexPair key(t.vertex_indices[j], t.vertex_indices[k]);
			DUEdgeInfo& edge = edges[key];
			// The first split triangle on an edge creates the midpoint and later ones reuse it,
			// which keeps neighbours connected.
			if(edge.num_adjacent_subdivided_tris == 0)
			{
				const DUVertex& a = verts_in[t.vertex_indices[j]];
				const DUVertex& b = verts_in[t.vertex_indices[k]];
				// The averaged normal is generally shorter than unit length; subdivideAndDisplace
				// recomputes normals after the level.
				DUVertex m((a.pos + b.pos) * 0.5f, (a.normal + b.normal) * 0.5f);
				m.adjacent_vert_0 = key.v0;
				m.adjacent_vert_1 = key.v1;
				edge.midpoint_vert_index = (uint32_t)verts_out.size();
				verts_out.push_back(m);
			}
			edge.num_adjacent_subdivided_tris++;
			if(num_uv_sets > 0)
			{
				const DUVertIndexPair uv_key(t.uv_indices[j], t.uv_indices[k]);
				if(uv_edges.find(uv_key) == uv_edges.end())
				{
					// The new tuple's index has to be taken before its entries are pushed: with 12
					// entries and 2 sets it is 6, stored at entries 12 and 13.
					const uint32_t index = (uint32_t)(uvs_out.size() / num_uv_sets);
					for(unsigned int s = 0; s < num_uv_sets; ++s)
						uvs_out.push_back(uvMid(uvs_in[t.uv_indices[j] * num_uv_sets + s],
						                        uvs_in[t.uv_indices[k] * num_uv_sets + s], options));
					uv_edges[uv_key] = index;
				}
			}
		}
	}
	for(const DUTriangle& t : tris_in)
		if(t.dimension == 1)
			edges[DUVertIndexPair(t.vertex_indices[0], t.vertex_indices[1])].border = true;
	// An inner edge split from one side has a neighbour that still spans it in one straight line.
	// Anchoring the midpoint to the middle of that line keeps displacement or smoothing from
	// opening a crack. Border edges are exempt, having no neighbour.
	for(const auto& entry : edges)
		if(!entry.second.border && entry.second.num_adjacent_subdivided_tris == 1)
			verts_out[entry.second.midpoint_vert_index].anchored = true;

	// The lookup expects the tuple to exist already; the first pass made one for the edges of each
	// split triangle. Without UV sets the index is unused and 0 will do.
	auto uvMidIndex = [&](uint32_t a, uint32_t b) -> uint32_t
	{ return num_uv_sets > 0 ? uv_edges[DUVertIndexPair(a, b)] : 0; };
	unsigned int num_split = 0, num_unchanged = 0;
	for(size_t i = 0; i < tris_in.size(); ++i)
	{
		checkStopEvery(context, i);
		const DUTriangle& t = tris_in[i];
		if(t.dimension == 1)
		{
			const DUEdgeInfo& edge = edges[DUVertIndexPair(t.vertex_indices[0], t.vertex_indices[1])];
			// A border edge follows its triangle: once that is split, it becomes two edges through
			// the same midpoint, so the border stays closed for the next level.
			if(edge.num_adjacent_subdivided_tris != 0)
			{
				const uint32_t m = edge.midpoint_vert_index;
				const uint32_t um = uvMidIndex(t.uv_indices[0], t.uv_indices[1]);
				tris_out.push_back(DUTriangle(t.vertex_indices[0], m, BORDER_MARK, t.uv_indices[0], um, BORDER_MARK,
				                              t.tri_mat_index, 1));
				tris_out.push_back(DUTriangle(m, t.vertex_indices[1], BORDER_MARK, um, t.uv_indices[1], BORDER_MARK,
				                              t.tri_mat_index, 1));
			}
			else
				tris_out.push_back(t);
		}
		else if(split[i])
		{
			const uint32_t* v = t.vertex_indices;
			const uint32_t* u = t.uv_indices;
			const uint32_t m0 = edges[DUVertIndexPair(v[0], v[1])].midpoint_vert_index;
			const uint32_t m1 = edges[DUVertIndexPair(v[1], v[2])].midpoint_vert_index;
			const uint32_t m2 = edges[DUVertIndexPair(v[2], v[0])].midpoint_vert_index;
			const uint32_t um0 = uvMidIndex(u[0], u[1]), um1 = uvMidIndex(u[1], u[2]), um2 = uvMidIndex(u[2], u[0]);
			const uint32_t mat = t.tri_mat_index;
			// Three corner children and a middle one, each listed in the parent's winding so that
			// normals keep their side. The UV indices must follow the same order as the vertices.
			tris_out.push_back(DUTriangle(v[0], m0, m2, u[0], um0, um2, mat, 2));
			tris_out.push_back(DUTriangle(m1, m2, m0, um1, um2, um0, mat, 2));
			tris_out.push_back(DUTriangle(m0, v[1], m1, um0, u[1], um1, mat, 2));
			tris_out.push_back(DUTriangle(m2, m1, v[2], um2, um1, u[2], mat, 2));
			num_split++;
		}
		else
		{
			tris_out.push_back(t);
			num_unchanged++;
		}
	}
	print.print("\t\tnum triangles subdivided: " + toString(num_split));
	print.print("\t\tnum triangles unchanged: " + toString(num_unchanged));
	return num_split;
}

void DisplacementUtils::displace(ThreadContext& context, const ObjectInterface& object,
                                 const std::vector<DUTriangle>& tris, const std::vector<DUVertex>& verts_in,
                                 const std::vector<Vec2<float>>& uvs, unsigned int num_uv_sets,
                                 std::vector<DUVertex>& verts_out, std::vector<bool>* tris_displaced)
{
	// Starts from the undisplaced vertices, so anchored flags and unmoved vertices carry over.
	verts_out = verts_in;
	if(tris_displaced)
		tris_displaced->assign(tris.size(), true);
	DUTexCoordEvaluator evaluator;
	evaluator.texcoords.resize(num_uv_sets);
	const HitInfo hit = placeholderHit();
	for(size_t i = 0; i < tris.size(); ++i)
	{
		checkStopEvery(context, i);
		const DUTriangle& t = tris[i];
		if(t.dimension != 2 || !object.isMaterialDisplacing(t.tri_mat_index))
			continue;
		for(int c = 0; c < 3; ++c)
		{
			for(unsigned int s = 0; s < num_uv_sets; ++s)
				evaluator.texcoords[s] = uvs[t.uv_indices[c] * num_uv_sets + s];
			const float d = object.evaluateDisplacement(context, hit, t.tri_mat_index, evaluator);
			const uint32_t v = t.vertex_indices[c];
			// The offset is taken from verts_in, so a vertex shared by several triangles is moved
			// once, not repeatedly. Where their UVs or materials differ, the last triangle visited
			// decides.
			verts_out[v].displacement = d;
			verts_out[v].pos = verts_in[v].pos + verts_in[v].normal * d;
		}
	}
	// Runs after the displacement because it needs the final end positions. Both ends were created
	// before their midpoint and have smaller indices, so walking upwards also settles an anchored
	// end before it is used.
	for(DUVertex& v : verts_out)
		if(v.anchored)
			v.pos = (verts_out[v.adjacent_vert_0].pos + verts_out[v.adjacent_vert_1].pos) * 0.5f;
}

float DisplacementUtils::displacementError(ThreadContext& context, const ObjectInterface& object, const DUTriangle& tri,
                                           const std::vector<DUVertex>& displaced_verts,
                                           const std::vector<Vec2<float>>& uvs, unsigned int num_uv_sets,
                                           int resolution)
{
	if(!object.isMaterialDisplacing(tri.tri_mat_index))
		return 0.0f;
	float err = -3.4028235e38f;
	// The grid covers the triangle in barycentric steps, and the result is the largest gap between
	// the true displacement and the one interpolated from the corners.
	const float step = 1.0f / (float)resolution;
	const float d0 = displaced_verts[tri.vertex_indices[0]].displacement;
	const float d1 = displaced_verts[tri.vertex_indices[1]].displacement;
	const float d2 = displaced_verts[tri.vertex_indices[2]].displacement;
	DUTexCoordEvaluator evaluator;
	evaluator.texcoords.resize(num_uv_sets);
	const HitInfo hit = placeholderHit();
	for(int i = 0; i <= resolution; ++i)
		for(int j = 0; j <= resolution - i; ++j)
		{
			// a, b and c weight corners 1, 2 and 0. The factor 0.999 holds samples just inside the
			// edge opposite corner 0: with resolution 4, i = 1 and j = 2 give 0.24975, 0.4995 and
			// 0.25075.
			const float a = (float)i * step * 0.999f;
			const float b = (float)j * step * 0.999f;
			const float c = (1.0f - a) - b;
			for(unsigned int s = 0; s < num_uv_sets; ++s)
			{
				const Vec2<float>& uv0 = uvs[tri.uv_indices[0] * num_uv_sets + s];
				const Vec2<float>& uv1 = uvs[tri.uv_indices[1] * num_uv_sets + s];
				const Vec2<float>& uv2 = uvs[tri.uv_indices[2] * num_uv_sets + s];
				// A plain blend without wrapping, which is why averagePass raises the low
				// coordinates of triangles that span the seam.
				evaluator.texcoords[s] =
				    Vec2<float>(b * uv2.x + (a * uv1.x + c * uv0.x), b * uv2.y + (a * uv1.y + c * uv0.y));
			}
			const float displacement = object.evaluateDisplacement(context, hit, tri.tri_mat_index, evaluator);
			const float linear = c * d0 + a * d1 + b * d2;
			err = std::max(err, std::fabs(linear - displacement));
		}
	return err;
}

void DisplacementUtils::computeVertexNormals(const std::vector<DUTriangle>& tris, std::vector<DUVertex>& verts)
{
	for(DUVertex& v : verts)
		v.normal = Vec3<float>(0, 0, 0);
	for(const DUTriangle& t : tris)
	{
		if(t.dimension != 2)
			continue;
		Vec3<float> n;
		// A triangle without area has no direction and is skipped. The others add unit normals, so
		// they count equally whatever their size.
		if(!unitTriNormal(verts[t.vertex_indices[0]].pos, verts[t.vertex_indices[1]].pos,
		                  verts[t.vertex_indices[2]].pos, n))
			continue;
		for(int c = 0; c < 3; ++c)
			verts[t.vertex_indices[c]].normal += n;
	}
	for(DUVertex& v : verts)
	{
		const float len = std::sqrt(dot(v.normal, v.normal));
		// A vertex without a usable triangle keeps a zero normal instead of dividing by zero, and
		// displacement then leaves it in place.
		if(len > 0.0f)
			v.normal *= 1.0f / len;
	}
}

namespace
{

// Per-component blends of the smoothing pass; wrap: the component is periodic with period 1.
float triCentroidCoord(float x, float m, bool wrap)
{
	// The weights match the position centroid in averagePass: 0.25 for the corner and twice 0.375
	// for the midpoint of the other two. Across the seam the lower value is raised first: x = 0.9
	// and m = 0.1 give 0.825 + 0.225 = 1.05, so 0.05.
	if(!wrap || std::fabs(x - m) < 0.5f)
		return wrap ? reduceMod1(0.25f * x + 0.75f * m) : 0.25f * x + 0.75f * m;
	if(x < m)
		return reduceMod1(0.75f * m + 0.25f * (x + 1.0f));
	return reduceMod1(0.75f * (1.0f + m) + 0.25f * x);
}

float correctedCoord(float x, float y, float e, float M, bool wrap)
{
	// x is the average, y the old value, and e + M is 1. M can be negative, so both values must
	// lie in the same period: with e = 1.5, x = 0.1 and y = 0.9, raising x gives 1.65 - 0.45 =
	// 1.2, so 0.2.
	if(!wrap)
		return e * x + M * y;
	if(std::fabs(y - x) < 0.5f)
		return reduceMod1(e * x + M * y);
	if(x > y)
		return reduceMod1(e * x + M * (y + 1.0f));
	return reduceMod1(e * (1.0f + x) + M * y);
}

// Bounds the fixed-size list per vertex. Further tuples are not listed there and so get no
// smoothing through that vertex.
const unsigned int MAX_UV_TUPLES_PER_VERT = 8;

} // namespace

void DisplacementUtils::averagePass(const std::vector<DUTriangle>& tris, const std::vector<DUVertex>& verts,
                                    const std::vector<Vec2<float>>& uvs, unsigned int num_uv_sets,
                                    const DUOptions& options, std::vector<DUVertex>& verts_out,
                                    std::vector<Vec2<float>>& uvs_out, const std::vector<bool>* kept)
{
	assert(!kept || kept->size() == verts.size());
	const bool wrap_u = options.wrap_u, wrap_v = options.wrap_v;
	const size_t nv = verts.size();
	// The copy preserves the anchoring data; positions and normals then start from zero. Positions
	// serve as accumulators, while normals stay zero, so the caller has to recompute them.
	verts_out = verts;
	for(DUVertex& v : verts_out)
	{
		v.pos = Vec3<float>(0, 0, 0);
		v.normal = Vec3<float>(0, 0, 0);
	}
	std::vector<Vec2<float>> uv_acc(uvs.size(), Vec2<float>(0, 0));
	std::vector<uint32_t> dim(nv, 2), n(nv, 0);
	std::vector<float> W(nv, 0.0f);
	std::vector<uint32_t> tuple_count(nv, 0);
	std::vector<uint32_t> tuples(nv * MAX_UV_TUPLES_PER_VERT);

	// Coordinates near the seam are averaged half a period away from it. For an entry at 0.95,
	// centroids 0.9 and 0.1 become 0.4 and 0.6, whose mean 0.5 shifts back to 0; averaged directly
	// they would land on the opposite side at 0.5.
	std::vector<Vec2<float>> shift(uvs.size());
	for(size_t i = 0; i < uvs.size(); ++i)
		shift[i] = Vec2<float>(wrap_u && (uvs[i].x < 0.25f || uvs[i].x > 0.75f) ? 0.5f : 0.0f,
		                       wrap_v && (uvs[i].y < 0.25f || uvs[i].y > 0.75f) ? 0.5f : 0.0f);

	for(const DUTriangle& t : tris)
		for(uint32_t c = 0; c <= t.dimension; ++c)
		{
			const uint32_t v = t.vertex_indices[c];
			// A vertex on any border edge ends up with dimension 1, while n counts its triangles
			// and edges together.
			dim[v] = std::min(dim[v], t.dimension);
			n[v]++;
		}
	for(const DUTriangle& t : tris)
		if(t.dimension == 2)
			for(int c = 0; c < 3; ++c)
			{
				const uint32_t v = t.vertex_indices[c];
				uint32_t* list = &tuples[v * MAX_UV_TUPLES_PER_VERT];
				if(std::find(list, list + tuple_count[v], t.uv_indices[c]) == list + tuple_count[v] &&
				   tuple_count[v] < MAX_UV_TUPLES_PER_VERT)
					list[tuple_count[v]++] = t.uv_indices[c];
			}

	std::vector<Vec2<float>> centroid_uv(num_uv_sets);
	for(const DUTriangle& t : tris)
	{
		const uint32_t num_corners = t.dimension + 1;
		for(uint32_t c = 0; c < num_corners; ++c)
		{
			const uint32_t v = t.vertex_indices[c];
			// Border vertices take contributions from border edges alone, so the outline is
			// smoothed as a curve and is not pulled inwards by the surface.
			if(dim[v] != t.dimension)
				continue;
			Vec3<float> centroid;
			float w;
			if(t.dimension == 1)
			{
				const uint32_t o = t.vertex_indices[1 - c];
				centroid = (verts[v].pos + verts[o].pos) * 0.5f;
				w = 1.0f;
				for(unsigned int s = 0; s < num_uv_sets; ++s)
					centroid_uv[s] =
					    uvMid(uvs[t.uv_indices[0] * num_uv_sets + s], uvs[t.uv_indices[1] * num_uv_sets + s], options);
			}
			else
			{
				const uint32_t cp = (c + 1) % 3, cq = (c + 2) % 3;
				centroid =
				    verts[v].pos * 0.25f + (verts[t.vertex_indices[cp]].pos + verts[t.vertex_indices[cq]].pos) * 0.375f;
				// A vertex gathers from one kind of element, so its contributions share one
				// weight, which cancels in the division by W.
				w = 1.0471976f;
				for(unsigned int s = 0; s < num_uv_sets; ++s)
				{
					const Vec2<float>& x = uvs[t.uv_indices[c] * num_uv_sets + s];
					const Vec2<float> m = uvMid(uvs[t.uv_indices[cp] * num_uv_sets + s],
					                            uvs[t.uv_indices[cq] * num_uv_sets + s], options);
					centroid_uv[s] =
					    Vec2<float>(triCentroidCoord(x.x, m.x, wrap_u), triCentroidCoord(x.y, m.y, wrap_v));
				}
			}
			W[v] += w;
			verts_out[v].pos += centroid * w;
			for(uint32_t k = 0; k < tuple_count[v]; ++k)
				for(unsigned int s = 0; s < num_uv_sets; ++s)
				{
					const size_t entry = tuples[v * MAX_UV_TUPLES_PER_VERT + k] * num_uv_sets + s;
					const float cu = wrap_u ? reduceMod1(centroid_uv[s].x + shift[entry].x) : centroid_uv[s].x;
					const float cv = wrap_v ? reduceMod1(centroid_uv[s].y + shift[entry].y) : centroid_uv[s].y;
					uv_acc[entry].x += w * cu;
					uv_acc[entry].y += w * cv;
				}
		}
	}

	// Entries that no vertex lists keep their value.
	uvs_out = uvs;
	for(size_t v = 0; v < nv; ++v)
	{
		if(W[v] == 0.0f || (kept && (*kept)[v]))
		{
			verts_out[v].pos = verts[v].pos; // used by no element, or kept
			continue;
		}
		// Six elements, the regular inner case, give e = 1 and use the plain average. Four give
		// 1.5 and twelve give 0.5; three are held at 1.5 where the formula would give 2.
		const float e = n[v] == 3 ? 1.5f : 12.0f / (2.0f * (float)n[v]);
		const float M = 1.0f - e;
		// With e above 1 this overshoots the average: for e = 1.5, an average of 2 and an old
		// value of 4 give 3 - 2 = 1.
		verts_out[v].pos = (verts_out[v].pos / W[v]) * e + verts[v].pos * M;
		for(uint32_t k = 0; k < tuple_count[v]; ++k)
			for(unsigned int s = 0; s < num_uv_sets; ++s)
			{
				const size_t entry = tuples[v * MAX_UV_TUPLES_PER_VERT + k] * num_uv_sets + s;
				// Undoing the shift can leave a value below 0; correctedCoord brings it to the old
				// value's period when they are half a period or more apart.
				const float xu = uv_acc[entry].x / W[v] - shift[entry].x;
				const float xv = uv_acc[entry].y / W[v] - shift[entry].y;
				uvs_out[entry] = Vec2<float>(correctedCoord(xu, uvs[entry].x, e, M, wrap_u),
				                             correctedCoord(xv, uvs[entry].y, e, M, wrap_v));
			}
	}

	// Seam fix: a triangle spanning the wrap seam gets its low coordinates raised by 1.
	if(wrap_u || wrap_v)
		for(const DUTriangle& t : tris)
		{
			if(t.dimension != 2)
				continue;
			for(unsigned int s = 0; s < num_uv_sets; ++s)
			{
				Vec2<float>* c[3];
				for(int k = 0; k < 3; ++k)
					c[k] = &uvs_out[t.uv_indices[k] * num_uv_sets + s];
				auto spans = [&](float Vec2<float>::*comp)
				{
					return std::fabs((*c[0]).*comp - (*c[1]).*comp) > 0.5f ||
					       std::fabs((*c[0]).*comp - (*c[2]).*comp) > 0.5f ||
					       std::fabs((*c[1]).*comp - (*c[2]).*comp) > 0.5f;
				};
				// Both decisions are made before a corner changes, since raising one would alter
				// the distances. Corners at 0.95, 0.9 and 0.05 become 0.95, 0.9 and 1.05, so
				// output coordinates can exceed 1.
				const bool fix_u = wrap_u && spans(&Vec2<float>::x);
				const bool fix_v = wrap_v && spans(&Vec2<float>::y);
				for(int k = 0; k < 3; ++k)
				{
					if(fix_u && c[k]->x < 0.25f)
						c[k]->x += 1.0f;
					if(fix_v && c[k]->y < 0.25f)
						c[k]->y += 1.0f;
				}
			}
		}

	// Comes last because the end vertices have just moved, and it overrides the kept positions as
	// well. Index order settles the ends first, as in displace.
	for(size_t v = 0; v < nv; ++v)
		if(verts[v].anchored)
			verts_out[v].pos =
			    (verts_out[verts[v].adjacent_vert_0].pos + verts_out[verts[v].adjacent_vert_1].pos) * 0.5f;
}
