#pragma once

#include "geometry/AABBox.h"
#include "geometry/TransformKeyFrame.h"
#include "geometry/TransformPathExcep.h"
#include "utils/Matrix3.h"
#include "utils/Matrix4f.h"
#include "utils/Quat.h"
#include "utils/Vec4f.h"
#include "utils/Vector.h"

// The placement of an object or the camera over the shutter interval [0, 1]: a fixed linear matrix L applied
// first, then a rotation and translation interpolated between key frames.
// Object to world at time t: T(p(t)) * R(q(t)) * L, R(q) being the transpose of the usual quaternion matrix.
// A path with one key frame is static and keeps both complete matrices; a moving path keeps L and its inverse
// and applies the time-dependent part per query. Queries are const, allocate nothing and are thread-safe.
// After a throwing init the path must not be queried.
class TransformPath
{
public:
	enum MotionKind
	{
		Static = 0,
		Translating = 1,
		Rotating = 2
	};

	TransformPath();
	~TransformPath();

	// Throws TransformPathExcep.
	void init(const Matrix3<float>& linear, const qz::Vector<TransformKeyFrame, 16>& frames);

	unsigned getNumKeyFrames() const { return (unsigned)frames.size(); }
	const TransformKeyFrame& getKeyFrame(unsigned i) const { return frames[i]; }
	int getMotionKind() const { return motion_kind; }

	// The bracketing key frames at t and the blend fraction; only for paths of two or more frames. A time
	// before the first or at or after the last frame gives the last pair with f = 1.
	void getFrames(double t, const TransformKeyFrame*& a_out, const TransformKeyFrame*& b_out, float& f_out) const;
	void getOffsetAndRotation(double t, Quat<float>& rot_out, Vec4f& translation_out) const;

	// A static path applies its complete matrices inline; a moving one interpolates per query.
	Vec4f vecToWorld(const Vec4f& v, double t) const
	{
		return motion_kind == Static ? to_world * v : movingVecToWorld(v, t);
	}
	Vec4f vecToLocal(const Vec4f& v, double t) const
	{
		return motion_kind == Static ? to_local * v : movingVecToLocal(v, t);
	}
	// Not normalised.
	Vec4f normalToWorld(const Vec4f& n, double t) const
	{
		return motion_kind == Static ? transposeMul(to_local, n) : movingNormalToWorld(n, t);
	}
	Vec4f normalToChild(const Vec4f& n, double t) const;

	void getToLocalMatrix(double t, Matrix4f& out) const;
	void getToParentMatrix(double t, Matrix4f& out) const;

	// Encloses the box over the whole motion (sampled at the key-frame times); a rotating path bounds the ball
	// of the given radius about the object-space origin over the whole motion instead: each key-frame
	// translation +- radius times the largest singular value of L.
	qz::AABBox worldSpaceAABB(const qz::AABBox& box, float radius) const;

	// a^T * v over all four components, fourth lane 0.
	static Vec4f transposeMul(const Matrix4f& a, const Vec4f& v)
	{
		return Vec4f(dot(a.getColumn(0), v), dot(a.getColumn(1), v), dot(a.getColumn(2), v), 0);
	}

private:
	Vec4f movingVecToWorld(const Vec4f& v, double t) const;
	Vec4f movingVecToLocal(const Vec4f& v, double t) const;
	Vec4f movingNormalToWorld(const Vec4f& n, double t) const;

	Matrix4f to_local;
	Matrix4f to_world;
	qz::Vector<TransformKeyFrame, 16> frames;
	int motion_kind;
};
