/*
 * Places objects in the world over a shutter interval, converting points, vectors, normals and
 * boxes between local and world space. init validates the key frames and classifies the motion,
 * and that class decides how the matrices are read: a static path holds complete transforms in
 * to_world and to_local, while a moving path holds only the linear part L and its inverse there.
 * Moving queries therefore call getOffsetAndRotation for the given time and apply rotation and
 * translation around L themselves.
 */
#include "geometry/TransformPath.h"

#include <algorithm>
#include <cmath>

namespace
{

// Largest singular value of the upper-left 3x3 block of m (the square root of the largest eigenvalue of
// A = M^T M, in closed form), widened slightly against rounding.
double spectralNorm3(const Matrix4f& m)
{
	// A is symmetric, and its eigenvalues are the squared singular values of the 3x3 block.
	double a[3][3];
	for(unsigned i = 0; i < 3; ++i)
		for(unsigned j = 0; j < 3; ++j)
		{
			double s = 0;
			for(unsigned k = 0; k < 3; ++k)
				s += (double)m.elem(k, i) * (double)m.elem(k, j);
			a[i][j] = s;
		}
	const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
	double lambda;
	// With no off-diagonal terms the eigenvalues are the diagonal itself: scales 2, 3 and 1 give
	// 4, 9 and 1, so the norm is 3. Handling this case apart also guarantees that p is positive in
	// the division below.
	if(p1 == 0)
		lambda = std::max(a[0][0], std::max(a[1][1], a[2][2]));
	else
	{
		const double q = (a[0][0] + a[1][1] + a[2][2]) / 3;
		const double p2 =
		    (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) + (a[2][2] - q) * (a[2][2] - q) + 2 * p1;
		const double p = std::sqrt(p2 / 6);
		double b[3][3];
		for(unsigned i = 0; i < 3; ++i)
			for(unsigned j = 0; j < 3; ++j)
				b[i][j] = (a[i][j] - (i == j ? q : 0)) / p;
		const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
		                   b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
		                   b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
		// Rounding can take this slightly outside the domain of acos.
		const double r = std::max(-1.0, std::min(1.0, det / 2));
		// The angle lies between 0 and pi / 3, which selects the largest of the three roots.
		lambda = q + 2 * p * std::cos(std::acos(r) / 3);
	}
	return std::sqrt(std::max(0.0, lambda)) * (1 + 1e-5);
}

// A sign of -1 builds the inverse translation.
Matrix4f translationMatrix(const Vec4f& p, float sign)
{
	Matrix4f m;
	m.identity();
	m.elem(0, 3) = sign * p.x;
	m.elem(1, 3) = sign * p.y;
	m.elem(2, 3) = sign * p.z;
	return m;
}

Matrix4f rotationMatrix(const Quat<float>& q)
{
	Matrix4f m;
	q.toMatrix(m);
	return m;
}

Matrix4f transposed(const Matrix4f& a)
{
	Matrix4f r;
	for(unsigned i = 0; i < 4; ++i)
		for(unsigned j = 0; j < 4; ++j)
			r.elem(i, j) = a.elem(j, i);
	return r;
}

// R(q) * (x, y, z); the fourth lane of the result is 0.
Vec4f rotate(const Matrix3<float>& r, const Vec4f& v)
{
	const Vec3<float> o = r * Vec3<float>(v.x, v.y, v.z);
	return Vec4f(o.x, o.y, o.z, 0);
}

} // namespace

TransformPath::TransformPath()
    : motion_kind(Static)
{
	to_local.identity();
	to_world.identity();
}

TransformPath::~TransformPath() {}

void TransformPath::init(const Matrix3<float>& linear, const qz::Vector<TransformKeyFrame, 16>& frames_)
{
	if(frames_.empty())
		throw TransformPathExcep("Must be at least one frame.");

	// NaN compares unequal to 0, so it needs its own test.
	const float det = linear.determinant();
	if(det == 0 || std::isnan(det))
		throw TransformPathExcep("transformation matrix is not invertible");
	Matrix3<float> inv;
	linear.inverse(inv);

	frames = frames_;

	const Matrix4f L(linear, Vec3<float>(0, 0, 0));
	const Matrix4f L_inv(inv, Vec3<float>(0, 0, 0));

	if(frames.size() == 1)
	{
		motion_kind = Static;
		const TransformKeyFrame& f = frames[0];
		const Matrix4f T = translationMatrix(f.translation, 1);
		const Matrix4f R = rotationMatrix(f.rotation);
		Matrix4f TR;
		mul(T, R, TR);
		mul(TR, L, to_world);

		// The inverse is built factor by factor in reverse order, L^-1 * R^T * T^-1. Using the
		// transpose as the inverse of R relies on R being a pure rotation.
		const Matrix4f T_inv = translationMatrix(f.translation, -1);
		const Matrix4f R_t = transposed(R);
		Matrix4f LR;
		mul(L_inv, R_t, LR);
		mul(LR, T_inv, to_local);
		return;
	}

	to_world = L;
	to_local = L_inv;

	// The frames must cover the whole shutter interval so that times inside it have a frame on
	// either side. Strictly increasing times let getFrames search by bisection and keep its
	// divisor above zero.
	if(frames[0].time > 0.0)
		throw TransformPathExcep("First frame must have time <= 0.0");
	if(frames.back().time < 1.0)
		throw TransformPathExcep("Last frame must have time >= 1.0");
	for(size_t i = 1; i < frames.size(); ++i)
		if(frames[i - 1].time >= frames[i].time)
			throw TransformPathExcep("Frame times must be strictly increasing.");

	// One turned frame is enough to make the path rotating, which switches worldSpaceAABB to its
	// looser bound.
	motion_kind = Translating;
	for(size_t i = 0; i < frames.size(); ++i)
		if(frames[i].rotation != Quat<float>::identity())
		{
			motion_kind = Rotating;
			break;
		}
}

void TransformPath::getFrames(double t, const TransformKeyFrame*& a_out, const TransformKeyFrame*& b_out,
                              float& f_out) const
{
	const size_t count = frames.size();
	const TransformKeyFrame* const begin = frames.begin();
	// Finds the first frame later than t. With frames at 0, 0.5 and 1 and t = 0.6, n is 2, the
	// pair is frames 1 and 2, and the fraction is 0.1 / 0.5 = 0.2. A time equal to an inner frame
	// starts the next pair with fraction 0.
	const TransformKeyFrame* const it =
	    std::upper_bound(begin, frames.end(), t, [](double time, const TransformKeyFrame& f) { return time < f.time; });
	const size_t n = size_t(it - begin);
	if(n > 0 && n < count)
	{
		a_out = &frames[n - 1];
		b_out = &frames[n];
		f_out = (float)((t - a_out->time) / (b_out->time - a_out->time));
	}
	else
	{
		a_out = &frames[count - 2];
		b_out = &frames[count - 1];
		f_out = 1.0f;
	}
}

void TransformPath::getOffsetAndRotation(double t, Quat<float>& rot_out, Vec4f& translation_out) const
{
	if(motion_kind == Static)
	{
		rot_out = Quat<float>::identity();
		translation_out = frames[0].translation;
		return;
	}
	const TransformKeyFrame* a;
	const TransformKeyFrame* b;
	float f;
	getFrames(t, a, b, f);
	// Blending quaternions linearly shortens them, so the result is scaled back to unit length.
	// The turning speed between two frames is therefore not exactly constant.
	const Quat<float> q = a->rotation * (1 - f) + b->rotation * f;
	rot_out = q * (1.0f / std::sqrt(q.norm2()));
	translation_out = a->translation * (1 - f) + b->translation * f;
}

Vec4f TransformPath::movingVecToWorld(const Vec4f& v, double t) const
{
	const Vec4f u = to_world * v;
	Quat<float> q;
	Vec4f p;
	getOffsetAndRotation(t, q, p);
	Matrix3<float> r;
	q.toMatrix(r);
	// Weighting by w moves points (w = 1) and leaves directions (w = 0) unmoved. rotate clears the
	// fourth lane, so w is put back afterwards.
	Vec4f res = rotate(r, u) + Vec4f(p.x, p.y, p.z, 0) * u.w;
	res.w = u.w;
	return res;
}

Vec4f TransformPath::movingVecToLocal(const Vec4f& v, double t) const
{
	Quat<float> q;
	Vec4f p;
	getOffsetAndRotation(t, q, p);
	// Undoes the steps of movingVecToWorld in reverse: translation first, then rotation through
	// the transpose, then L.
	const Vec4f u = v - Vec4f(p.x, p.y, p.z, 0) * v.w;
	Matrix3<float> r;
	q.toMatrix(r);
	Vec4f u2 = rotate(r.transpose(), u);
	u2.w = u.w;
	return to_local * u2;
}

Vec4f TransformPath::movingNormalToWorld(const Vec4f& n, double t) const
{
	// (L^-1)^T * n, the fourth lane passing through.
	Vec4f m = transposeMul(to_local, Vec4f(n.x, n.y, n.z, 0));
	Quat<float> q;
	Vec4f p;
	getOffsetAndRotation(t, q, p);
	Matrix3<float> r;
	q.toMatrix(r);
	Vec4f res = rotate(r, m);
	res.w = n.w;
	return res;
}

Vec4f TransformPath::normalToChild(const Vec4f& n, double t) const
{
	if(motion_kind == Static)
		return transposeMul(to_world, n);
	Quat<float> q;
	Vec4f p;
	getOffsetAndRotation(t, q, p);
	Matrix3<float> r;
	q.toMatrix(r);
	const Vec4f m = rotate(r.transpose(), n);
	// Normals go to world space by the inverse transpose of the matrix, so the way back multiplies
	// by the plain transpose, after the rotation has been undone.
	Vec4f res = transposeMul(to_world, m);
	res.w = n.w;
	return res;
}

void TransformPath::getToLocalMatrix(double t, Matrix4f& out) const
{
	if(motion_kind == Static)
	{
		out = to_local;
		return;
	}
	Quat<float> q;
	Vec4f p;
	getOffsetAndRotation(t, q, p);
	Matrix4f LR;
	// to_local is only L^-1 on a moving path, so the product is L^-1 * R^T * T^-1 at time t.
	mul(to_local, transposed(rotationMatrix(q)), LR);
	mul(LR, translationMatrix(p, -1), out);
}

void TransformPath::getToParentMatrix(double t, Matrix4f& out) const
{
	if(motion_kind == Static)
	{
		out = to_world;
		return;
	}
	Quat<float> q;
	Vec4f p;
	getOffsetAndRotation(t, q, p);
	Matrix4f TR;
	// Builds T * R * L, the same order that movingVecToWorld applies to a single vector.
	mul(translationMatrix(p, 1), rotationMatrix(q), TR);
	mul(TR, to_world, out);
}

qz::AABBox TransformPath::worldSpaceAABB(const qz::AABBox& box, float radius) const
{
	if(motion_kind == Rotating)
	{
		// Every point within radius of the object-space origin stays within radius * |L| of the interpolated
		// translation, which moves on the segments between the key-frame translations.
		const float r = (float)(radius * spectralNorm3(to_world));
		const Vec4f ext(r, r, r, 0);
		qz::AABBox res(frames[0].translation - ext, frames[0].translation + ext);
		for(size_t f = 1; f < frames.size(); ++f)
		{
			res.min = min(res.min, frames[f].translation - ext);
			res.max = max(res.max, frames[f].translation + ext);
		}
		res.min.w = res.max.w = 1;
		return res;
	}
	const Vec4f lo = box.min;
	const Vec4f hi = box.max;
	// Seeds the box with a point the motion really reaches, so the seed cannot enlarge the result.
	const Vec4f first = vecToWorld(Vec4f(lo.x, lo.y, lo.z, 1), 0.0);
	qz::AABBox res(first, first);
	// Without rotation each corner moves in a straight line between frames, so its extremes fall
	// on key-frame times and no samples between them are needed.
	for(size_t f = 0; f < frames.size(); ++f)
	{
		const double t = frames[f].time;
		for(int c = 0; c < 8; ++c)
		{
			// The bits of c choose the corner: c = 5 takes high x, low y and high z.
			const Vec4f corner((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z, 1);
			const Vec4f w = vecToWorld(corner, t);
			res.min = min(res.min, w);
			res.max = max(res.max, w);
		}
	}
	return res;
}
