#pragma once

#include "geometry/Ray.h"
#include "geometry/UnionVec4.h"
#include "utils/Vec3.h"

#include <cmath>
#include <emmintrin.h>

namespace qz
{

// A triangle in the precomputed form of the ray tests: first vertex and the two edges from it.
class MollerTrumboreTri
{
public:
	void set(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c)
	{
		data[0] = a.x;
		data[1] = a.y;
		data[2] = a.z;
		data[3] = b.x - a.x;
		data[4] = b.y - a.y;
		data[5] = b.z - a.z;
		data[6] = c.x - a.x;
		data[7] = c.y - a.y;
		data[8] = c.z - a.z;
	}

	const float* v0() const { return data; }
	const float* edge1() const { return data + 3; }
	const float* edge2() const { return data + 6; }

	// Two-sided single-ray test in double precision (o, d: ray start and unit direction, widened).
	// Accepts min_t <= t < upper with barycentric bounds inclusive by EDGE_TOLERANCE_DOUBLE (a ray through a
	// shared edge or vertex hits one of its triangles); a zero determinant never hits.
	__attribute__((always_inline)) inline bool intersect(const double o[3], const double d[3], double min_t,
	                                                     double upper, double& t_out, float& u_out, float& v_out) const;

	// Two-sided test of two triangles at once, lane 0 for a and lane 1 for b: lane by lane the operations of
	// intersect in its order, so a lane's verdict, t, u and v are bit for bit those of intersect (o, d as there).
	// Returns the lanes (bit k for lane k) within the barycentric bounds; the caller checks their t against
	// min_t and its upper limit.
	__attribute__((always_inline)) static inline int intersectPair(const MollerTrumboreTri& a,
	                                                               const MollerTrumboreTri& b, const double o[3],
	                                                               const double d[3], __m128d& t_out, __m128d& u_out,
	                                                               __m128d& v_out);

	// Tests four triangles in single precision; lane k of u, v, t and hit belongs to triangle k.
	// hit = u + v <= 1 + tol, v >= -tol, u <= 1 + tol, u >= -tol, t >= min_t (no upper distance bound), with
	// tol = EDGE_TOLERANCE. A group that no lane can hit returns zeros without the division.
	__attribute__((always_inline)) static inline void intersectTris(const Ray* ray, float min_t, const float* tri0,
	                                                                const float* tri1, const float* tri2,
	                                                                const float* tri3, UnionVec4* u, UnionVec4* v,
	                                                                UnionVec4* t, UnionVec4* hit);

	// Barycentric slack of the four-wide test: 2^-18, 32 ulps of 1 (its rounding grows with the distance from
	// the ray start to the triangle relative to the triangle's size).
	static constexpr float EDGE_TOLERANCE = 1.0f / 262144.0f;

	// Barycentric slack of the double-precision test: 2^-20. The edges are stored in single precision, so
	// triangles that share an edge may leave a gap of about a float ulp between them.
	static constexpr double EDGE_TOLERANCE_DOUBLE = 1.0 / 1048576.0;

	float data[9]; // v0, edge1, edge2
};

__attribute__((always_inline)) inline bool MollerTrumboreTri::intersect(const double o[3], const double d[3],
                                                                        double min_t, double upper, double& t_out,
                                                                        float& u_out, float& v_out) const
{
	const double e1x = data[3], e1y = data[4], e1z = data[5];
	const double e2x = data[6], e2y = data[7], e2z = data[8];
	const double px = d[1] * e2z - d[2] * e2y;
	const double py = d[2] * e2x - d[0] * e2z;
	const double pz = d[0] * e2y - d[1] * e2x;
	const double det = e1x * px + e1y * py + e1z * pz;
	const double sx = o[0] - (double)data[0];
	const double sy = o[1] - (double)data[1];
	const double sz = o[2] - (double)data[2];
	const double un = sx * px + sy * py + sz * pz;
	const double qx = sy * e1z - sz * e1y;
	const double qy = sz * e1x - sx * e1z;
	const double qz = sx * e1y - sy * e1x;
	const double vn = d[0] * qx + d[1] * qy + d[2] * qz;
	// The edge tests first on the undivided values with the sign of det folded in and twice the margin, so
	// that most misses end before the division. The margin dwarfs the rounding of the division, so no
	// candidate that the final tests accept is dropped here (a zero or NaN det passes on or fails both).
	const double sign = std::copysign(1.0, det);
	const double abs_det = std::fabs(det);
	const double margin = abs_det * (2.0 * EDGE_TOLERANCE_DOUBLE);
	const double us = un * sign;
	const double vs = vn * sign;
	// The three comparisons in one mask: one branch instead of three that mispredict apart.
	const __m128d lower = _mm_cmpge_pd(_mm_set_pd(vs, us), _mm_set1_pd(-margin));
	const __m128d upper_edge = _mm_cmple_sd(_mm_set_sd(us + vs), _mm_set_sd(abs_det + margin));
	if(_mm_movemask_pd(_mm_and_pd(lower, _mm_unpacklo_pd(upper_edge, upper_edge))) != 3)
		return false;
	const double inv = 1.0 / det;
	const double u = un * inv;
	if(!(u >= -EDGE_TOLERANCE_DOUBLE && u <= 1.0 + EDGE_TOLERANCE_DOUBLE))
		return false;
	const double v = vn * inv;
	if(!(v >= -EDGE_TOLERANCE_DOUBLE && u + v <= 1.0 + EDGE_TOLERANCE_DOUBLE))
		return false;
	const double t = (e2x * qx + e2y * qy + e2z * qz) * inv;
	if(!(t >= min_t && t < upper))
		return false;
	t_out = t;
	u_out = (float)u;
	v_out = (float)v;
	return true;
}

__attribute__((always_inline)) inline int
MollerTrumboreTri::intersectPair(const MollerTrumboreTri& a, const MollerTrumboreTri& b, const double o[3],
                                 const double d[3], __m128d& t_out, __m128d& u_out, __m128d& v_out)
{
	const __m128d o2[3] = {_mm_set1_pd(o[0]), _mm_set1_pd(o[1]), _mm_set1_pd(o[2])};
	const __m128d d2[3] = {_mm_set1_pd(d[0]), _mm_set1_pd(d[1]), _mm_set1_pd(d[2])};
	// Widen the nine components of both triangles into lane pairs (the conversions are exact).
	const __m128 a0 = _mm_loadu_ps(a.data), b0 = _mm_loadu_ps(b.data);
	const __m128 a1 = _mm_loadu_ps(a.data + 4), b1 = _mm_loadu_ps(b.data + 4);
	const __m128 l0 = _mm_unpacklo_ps(a0, b0), h0 = _mm_unpackhi_ps(a0, b0);
	const __m128 l1 = _mm_unpacklo_ps(a1, b1), h1 = _mm_unpackhi_ps(a1, b1);
	const __m128d v0x = _mm_cvtps_pd(l0), v0y = _mm_cvtps_pd(_mm_movehl_ps(l0, l0));
	const __m128d v0z = _mm_cvtps_pd(h0), e1x = _mm_cvtps_pd(_mm_movehl_ps(h0, h0));
	const __m128d e1y = _mm_cvtps_pd(l1), e1z = _mm_cvtps_pd(_mm_movehl_ps(l1, l1));
	const __m128d e2x = _mm_cvtps_pd(h1), e2y = _mm_cvtps_pd(_mm_movehl_ps(h1, h1));
	const __m128d e2z = _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(a.data + 8), _mm_load_ss(b.data + 8)));

	const __m128d px = _mm_sub_pd(_mm_mul_pd(d2[1], e2z), _mm_mul_pd(d2[2], e2y));
	const __m128d py = _mm_sub_pd(_mm_mul_pd(d2[2], e2x), _mm_mul_pd(d2[0], e2z));
	const __m128d pz = _mm_sub_pd(_mm_mul_pd(d2[0], e2y), _mm_mul_pd(d2[1], e2x));
	const __m128d det = _mm_add_pd(_mm_add_pd(_mm_mul_pd(e1x, px), _mm_mul_pd(e1y, py)), _mm_mul_pd(e1z, pz));
	const __m128d sx = _mm_sub_pd(o2[0], v0x);
	const __m128d sy = _mm_sub_pd(o2[1], v0y);
	const __m128d sz = _mm_sub_pd(o2[2], v0z);
	const __m128d un = _mm_add_pd(_mm_add_pd(_mm_mul_pd(sx, px), _mm_mul_pd(sy, py)), _mm_mul_pd(sz, pz));
	const __m128d qx = _mm_sub_pd(_mm_mul_pd(sy, e1z), _mm_mul_pd(sz, e1y));
	const __m128d qy = _mm_sub_pd(_mm_mul_pd(sz, e1x), _mm_mul_pd(sx, e1z));
	const __m128d qz = _mm_sub_pd(_mm_mul_pd(sx, e1y), _mm_mul_pd(sy, e1x));
	const __m128d vn = _mm_add_pd(_mm_add_pd(_mm_mul_pd(d2[0], qx), _mm_mul_pd(d2[1], qy)), _mm_mul_pd(d2[2], qz));

	// The undivided edge tests of intersect: sign = copysign(1, det).
	const __m128d sign_bit = _mm_set1_pd(-0.0);
	const __m128d sign = _mm_or_pd(_mm_and_pd(det, sign_bit), _mm_set1_pd(1.0));
	const __m128d abs_det = _mm_andnot_pd(sign_bit, det);
	const __m128d margin = _mm_mul_pd(abs_det, _mm_set1_pd(2.0 * EDGE_TOLERANCE_DOUBLE));
	const __m128d neg_margin = _mm_xor_pd(margin, sign_bit);
	const __m128d us = _mm_mul_pd(un, sign);
	const __m128d vs = _mm_mul_pd(vn, sign);
	__m128d candidate = _mm_and_pd(_mm_cmpge_pd(vs, neg_margin), _mm_cmpge_pd(us, neg_margin));
	candidate = _mm_and_pd(candidate, _mm_cmple_pd(_mm_add_pd(us, vs), _mm_add_pd(abs_det, margin)));
	if(_mm_movemask_pd(candidate) == 0)
		return 0;

	const __m128d inv = _mm_div_pd(_mm_set1_pd(1.0), det);
	const __m128d u = _mm_mul_pd(un, inv);
	const __m128d v = _mm_mul_pd(vn, inv);
	const __m128d lo = _mm_set1_pd(-EDGE_TOLERANCE_DOUBLE);
	const __m128d hi = _mm_set1_pd(1.0 + EDGE_TOLERANCE_DOUBLE);
	__m128d hit = _mm_and_pd(_mm_cmpge_pd(u, lo), _mm_cmple_pd(u, hi));
	hit = _mm_and_pd(hit, _mm_and_pd(_mm_cmpge_pd(v, lo), _mm_cmple_pd(_mm_add_pd(u, v), hi)));
	t_out = _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(e2x, qx), _mm_mul_pd(e2y, qy)), _mm_mul_pd(e2z, qz)), inv);
	u_out = u;
	v_out = v;
	return _mm_movemask_pd(hit);
}

__attribute__((always_inline)) inline void MollerTrumboreTri::intersectTris(const Ray* ray, float min_t,
                                                                            const float* tri0, const float* tri1,
                                                                            const float* tri2, const float* tri3,
                                                                            UnionVec4* u_out, UnionVec4* v_out,
                                                                            UnionVec4* t_out, UnionVec4* hit_out)
{
	// Transpose the four triangles into nine rows of four lanes.
	__m128 rows[9];
	{
		__m128 a0 = _mm_loadu_ps(tri0), a1 = _mm_loadu_ps(tri1), a2 = _mm_loadu_ps(tri2), a3 = _mm_loadu_ps(tri3);
		_MM_TRANSPOSE4_PS(a0, a1, a2, a3);
		rows[0] = a0;
		rows[1] = a1;
		rows[2] = a2;
		rows[3] = a3;
		__m128 b0 = _mm_loadu_ps(tri0 + 4), b1 = _mm_loadu_ps(tri1 + 4), b2 = _mm_loadu_ps(tri2 + 4),
		       b3 = _mm_loadu_ps(tri3 + 4);
		_MM_TRANSPOSE4_PS(b0, b1, b2, b3);
		rows[4] = b0;
		rows[5] = b1;
		rows[6] = b2;
		rows[7] = b3;
		rows[8] = _mm_set_ps(tri3[8], tri2[8], tri1[8], tri0[8]);
	}
	const __m128 ax = rows[0], ay = rows[1], az = rows[2];
	const __m128 e1x = rows[3], e1y = rows[4], e1z = rows[5];
	const __m128 e2x = rows[6], e2y = rows[7], e2z = rows[8];

	const __m128 ox = _mm_set1_ps(ray->start_pos.x), oy = _mm_set1_ps(ray->start_pos.y),
	             oz = _mm_set1_ps(ray->start_pos.z);
	const __m128 dx = _mm_set1_ps(ray->unit_dir.x), dy = _mm_set1_ps(ray->unit_dir.y),
	             dz = _mm_set1_ps(ray->unit_dir.z);

	const __m128 sx = _mm_sub_ps(ox, ax), sy = _mm_sub_ps(oy, ay), sz = _mm_sub_ps(oz, az);
	// p = d x e2
	const __m128 px = _mm_sub_ps(_mm_mul_ps(dy, e2z), _mm_mul_ps(dz, e2y));
	const __m128 py = _mm_sub_ps(_mm_mul_ps(dz, e2x), _mm_mul_ps(dx, e2z));
	const __m128 pz = _mm_sub_ps(_mm_mul_ps(dx, e2y), _mm_mul_ps(dy, e2x));
	const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(e1x, px), _mm_mul_ps(e1y, py)), _mm_mul_ps(e1z, pz));
	// q = s x e1
	const __m128 qx = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(sz, e1y));
	const __m128 qy = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(sx, e1z));
	const __m128 qz = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(sy, e1x));
	// u and v before the division by det.
	const __m128 un = _mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, px), _mm_mul_ps(sy, py)), _mm_mul_ps(sz, pz));
	const __m128 vn = _mm_add_ps(_mm_add_ps(_mm_mul_ps(dx, qx), _mm_mul_ps(dy, qy)), _mm_mul_ps(dz, qz));

	// Edge tests first, on the undivided values with the sign of det folded in and a margin twice the final
	// one, so that they never reject a lane that the final tests accept: groups with no candidate lane end
	// here, without the division.
	const __m128 sign_bit = _mm_set1_ps(-0.0f);
	const __m128 det_sign = _mm_and_ps(det, sign_bit);
	const __m128 abs_det = _mm_andnot_ps(sign_bit, det);
	const __m128 us = _mm_xor_ps(un, det_sign);
	const __m128 vs = _mm_xor_ps(vn, det_sign);
	const __m128 margin = _mm_mul_ps(abs_det, _mm_set1_ps(2.0f * EDGE_TOLERANCE));
	const __m128 neg_margin = _mm_xor_ps(margin, sign_bit);
	__m128 candidate = _mm_cmple_ps(neg_margin, us);
	candidate = _mm_and_ps(candidate, _mm_cmple_ps(neg_margin, vs));
	candidate = _mm_and_ps(candidate, _mm_cmple_ps(_mm_add_ps(us, vs), _mm_add_ps(abs_det, margin)));
	if(_mm_movemask_ps(candidate) == 0)
	{
		u_out->v = v_out->v = t_out->v = hit_out->v = _mm_setzero_ps();
		return;
	}

	const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
	const __m128 u = _mm_mul_ps(un, inv);
	const __m128 v = _mm_mul_ps(vn, inv);
	const __m128 t =
	    _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, qx), _mm_mul_ps(e2y, qy)), _mm_mul_ps(e2z, qz)), inv);

	// Barycentric bounds inclusive by EDGE_TOLERANCE: a ray through the edge two triangles share hits one of
	// them even when both round their coordinate for the edge to the wrong side.
	const __m128 lo = _mm_set1_ps(-EDGE_TOLERANCE);
	const __m128 hi = _mm_set1_ps(1.0f + EDGE_TOLERANCE);
	__m128 hit = _mm_cmple_ps(_mm_add_ps(u, v), hi);
	hit = _mm_and_ps(hit, _mm_cmple_ps(lo, v));
	hit = _mm_and_ps(hit, _mm_cmple_ps(u, hi));
	hit = _mm_and_ps(hit, _mm_cmple_ps(lo, u));
	hit = _mm_and_ps(hit, _mm_cmple_ps(_mm_set1_ps(min_t), t));

	u_out->v = u;
	v_out->v = v;
	t_out->v = t;
	hit_out->v = hit;
}

} // namespace qz
