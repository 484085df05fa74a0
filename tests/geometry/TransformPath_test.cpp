// Transform path: init checks in order, frame bracketing, and the point/direction/normal round trips.
#include "geometry/TransformPath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{

// Keeps the given order, so unsorted or repeated times reach init unchanged.
qz::Vector<TransformKeyFrame, 16> makeFrames(const std::vector<TransformKeyFrame>& v)
{
	qz::Vector<TransformKeyFrame, 16> r;
	for(const TransformKeyFrame& f : v)
		r.push_back(f);
	return r;
}

// Left-out arguments give the identity pose: zero translation with w = 1 and the identity
// quaternion. The time plays no part in that, so frame(7) still counts as an identity transform.
TransformKeyFrame frame(double t, float tx = 0, float ty = 0, float tz = 0,
                        const Quat<float>& q = Quat<float>::identity())
{
	return TransformKeyFrame(t, Vec4f(tx, ty, tz, 1), q);
}

// Compares all four lanes, so a point that loses its w = 1 or a direction that gains one fails as
// well.
void expectNear(const Vec4f& a, const Vec4f& b, float eps = 1e-5f)
{
	for(unsigned i = 0; i < 4; ++i)
		EXPECT_NEAR(a[i], b[i], eps) << "lane " << i << ": " << a.toString() << " vs " << b.toString();
}

// Turns the outcome of init into a string: the message of a TransformPathExcep, or "" when init
// accepts its input. An exception of another type passes through and fails the test.
std::string initError(const Matrix3<float>& m, const std::vector<TransformKeyFrame>& frames)
{
	TransformPath p;
	try
	{
		p.init(m, makeFrames(frames));
	}
	catch(const TransformPathExcep& e)
	{
		return e.what();
	}
	return "";
}

} // namespace

TEST(TransformPath, InitErrorsInOrder)
{
	const Matrix3<float> I = Matrix3<float>::identity();
	// The middle row is zero, so the determinant is 0.
	const Matrix3<float> singular(1, 0, 0, 0, 0, 0, 0, 0, 1);
	const Matrix3<float> nan_m(NAN, 0, 0, 0, 1, 0, 0, 0, 1);
	struct Case
	{
		Matrix3<float> m;
		std::vector<TransformKeyFrame> frames;
		std::string msg;
	};
	// Rows that break several rules at once pin down which check comes first. The singular matrix
	// comes with times 0, 2, 1, which are out of order, yet the matrix is reported. Times 0.1,
	// 0.1, 0.5 start late, repeat and end early, yet only the start is reported. A single frame is
	// exempt from the time rules, so time 5.0 passes.
	const std::vector<Case> cases = {
	    {I, {}, "Must be at least one frame."},
	    {singular, {frame(0), frame(2), frame(1)}, "transformation matrix is not invertible"},
	    {nan_m, {frame(0)}, "transformation matrix is not invertible"},
	    {I, {frame(0.1), frame(0.1), frame(0.5)}, "First frame must have time <= 0.0"},
	    {I, {frame(0), frame(0.5)}, "Last frame must have time >= 1.0"},
	    {I, {frame(0), frame(0.5), frame(0.5), frame(1)}, "Frame times must be strictly increasing."},
	    {I, {frame(5.0)}, ""},
	    {I, {frame(-1), frame(2)}, ""},
	};
	for(const Case& c : cases)
		EXPECT_EQ(initError(c.m, c.frames), c.msg);
}

TEST(TransformPath, FrameBracketing)
{
	TransformPath p;
	p.init(Matrix3<float>::identity(), makeFrames({frame(0), frame(0.5), frame(1)}));
	const TransformKeyFrame *a, *b;
	float f;
	// A time exactly on a middle key frame belongs to the segment that starts there: frames 1 and
	// 2 with fraction 0, not frames 0 and 1 with fraction 1.
	p.getFrames(0.5, a, b, f);
	EXPECT_EQ(a, &p.getKeyFrame(1));
	EXPECT_EQ(b, &p.getKeyFrame(2));
	EXPECT_EQ(f, 0.0f);
	p.getFrames(-666, a, b, f);
	EXPECT_EQ(b, &p.getKeyFrame(2));
	EXPECT_EQ(f, 1.0f);
	// No segment starts at the last frame, so the end time stays in the final segment with
	// fraction 1.
	p.getFrames(1.0, a, b, f);
	EXPECT_EQ(b, &p.getKeyFrame(2));
	EXPECT_EQ(f, 1.0f);

	TransformPath q;
	// The keys are at -1 and 2, so time 0 lies (0 + 1) / 3 = 1/3 of the way along, and the x
	// translation is 3 * 1/3 = 1.
	q.init(Matrix3<float>::identity(), makeFrames({frame(-1), frame(2, 3, 0, 0)}));
	q.getFrames(0.0, a, b, f);
	EXPECT_FLOAT_EQ(f, 1.0f / 3.0f);
	expectNear(q.vecToWorld(Vec4f(0, 0, 0, 1), 0.0), Vec4f(1, 0, 0, 1));
	// Directions are not translated.
	expectNear(q.vecToWorld(Vec4f(1, 0, 0, 0), 0.0), Vec4f(1, 0, 0, 0));
	// Before the first frame: the pose at the end.
	expectNear(q.vecToWorld(Vec4f(0, 0, 0, 1), -666), Vec4f(3, 0, 0, 1));
}

TEST(TransformPath, MotionKinds)
{
	// A zero vector part means no turn, but the value differs from the identity quaternion. Two
	// frames holding this same quaternion are still expected to be Rotating, so the kind does not
	// depend on the rotation changing between frames.
	const Quat<float> two(Vec3<float>(0, 0, 0), 2);
	TransformPath p;
	p.init(Matrix3<float>::identity(), makeFrames({frame(0), frame(1, 1, 0, 0)}));
	EXPECT_EQ(p.getMotionKind(), TransformPath::Translating);
	p.init(Matrix3<float>::identity(), makeFrames({frame(0, 0, 0, 0, two), frame(1, 0, 0, 0, two)}));
	EXPECT_EQ(p.getMotionKind(), TransformPath::Rotating);
	// The same object is initialised a third time, so init must replace the earlier frames and
	// kind.
	p.init(Matrix3<float>::identity(), makeFrames({frame(3)}));
	EXPECT_EQ(p.getMotionKind(), TransformPath::Static);

	EXPECT_TRUE(frame(7).isIdentityTransform());
	EXPECT_FALSE(TransformKeyFrame(0, Vec4f(0, 0, 0, 0), Quat<float>::identity()).isIdentityTransform());
}

TEST(TransformPath, StaticRotationIsConjugate)
{
	// Half of 90 degrees goes into the quaternion. The usual convention would turn +x to +y about
	// z; the path applies the conjugate, so +x is expected at -y.
	const float s = std::sin(float(M_PI) / 4), c = std::cos(float(M_PI) / 4);
	TransformPath p;
	p.init(Matrix3<float>::identity(), makeFrames({frame(0, 0, 0, 0, Quat<float>(Vec3<float>(0, 0, s), c))}));
	expectNear(p.vecToWorld(Vec4f(1, 0, 0, 1), 0), Vec4f(0, -1, 0, 1));
}

// Static, translating and rotating paths with a non-orthogonal linear part: every transform and its inverse
// round-trip, normals stay perpendicular to transformed tangents, and the matrices agree with the vector
// queries.
TEST(TransformPath, RoundTripsAllKinds)
{
	const Matrix3<float> L(2, 0.3f, 0, 0.1f, 1.5f, 0.2f, 0, -0.4f, 0.7f);
	const Quat<float> q0 = normalise(Quat<float>(Vec3<float>(0.2f, -0.3f, 0.5f), 0.8f));
	const Quat<float> q1 = normalise(Quat<float>(Vec3<float>(-0.4f, 0.1f, 0.2f), 0.9f));
	// The last path leaves q0 for q1 and returns, so times 0.25 and 0.7 each fall between two
	// different rotations.
	const std::vector<std::vector<TransformKeyFrame>> paths = {
	    {frame(0, 1, 2, 3, q0)},
	    {frame(0, 1, 2, 3), frame(1, -1, 0, 5)},
	    {frame(0, 1, 2, 3, q0), frame(0.5, 0, 0, 0, q1), frame(1, -1, 0, 5, q0)},
	};
	for(const auto& frames : paths)
	{
		TransformPath p;
		p.init(L, makeFrames(frames));
		for(double t : {0.0, 0.25, 0.7, 1.0})
		{
			const Vec4f pt(0.3f, -1.2f, 2.5f, 1);
			const Vec4f dir(0.6f, 0.8f, -0.1f, 0);
			expectNear(p.vecToLocal(p.vecToWorld(pt, t), t), pt, 1e-4f);
			expectNear(p.vecToLocal(p.vecToWorld(dir, t), t), dir, 1e-4f);

			Matrix4f to_parent, to_local;
			p.getToParentMatrix(t, to_parent);
			p.getToLocalMatrix(t, to_local);
			expectNear(to_parent * pt, p.vecToWorld(pt, t), 1e-4f);
			EXPECT_TRUE(Matrix4f::isInverse(to_parent, to_local));

			// A normal perpendicular to a tangent stays perpendicular to its image.
			const Vec4f tangent(1, 0, 0, 0);
			const Vec4f normal(0, 1, 0, 0);
			// Transforming the normal like a direction would fail here: L alone does not keep the
			// x and y axes at right angles.
			const Vec4f n_w = p.normalToWorld(normal, t);
			EXPECT_NEAR(dot(n_w, p.vecToWorld(tangent, t)), 0, 1e-5f);
			expectNear(p.normalToChild(n_w, t), normal, 1e-4f);
		}
	}
}

TEST(TransformPath, WorldSpaceBox)
{
	const qz::AABBox box(Vec4f(-1, -2, -3, 1), Vec4f(1, 2, 3, 1));
	TransformPath stat;
	// The linear part doubles x before the translation: -1..1 becomes -2..2, then 8..12. The
	// radius of 1000 must not widen the box of a static or translating path.
	stat.init(Matrix3<float>(2, 0, 0, 0, 1, 0, 0, 0, 1), makeFrames({frame(0, 10, 0, 0)}));
	qz::AABBox w = stat.worldSpaceAABB(box, 1000);
	expectNear(w.min, Vec4f(8, -2, -3, 1));
	expectNear(w.max, Vec4f(12, 2, 3, 1));

	TransformPath moving;
	// The box must cover both end positions: x runs from -1 at the start to 1 + 5 = 6 at the end.
	moving.init(Matrix3<float>::identity(), makeFrames({frame(0), frame(1, 5, 0, 0)}));
	w = moving.worldSpaceAABB(box, 1000);
	expectNear(w.min, Vec4f(-1, -2, -3, 1));
	expectNear(w.max, Vec4f(6, 2, 3, 1));

	const Quat<float> q = normalise(Quat<float>(Vec3<float>(0, 0, 1), 1));
	TransformPath rot;
	rot.init(Matrix3<float>::identity(), makeFrames({frame(0), frame(1, 0, 0, 0, q)}));
	// For a rotating path the radius sets the bound, not the box. It has to reach the farthest
	// corner, here sqrt(1 + 4 + 9) = 3.74, which 4 does.
	w = rot.worldSpaceAABB(box, 4);
	// The cube of half-side 4, rotated 90 degrees about z, is itself.
	expectNear(w.min, Vec4f(-4, -4, -4, 1), 1e-4f);
	expectNear(w.max, Vec4f(4, 4, 4, 1), 1e-4f);
}

// A rotating object with a non-uniform linear part stays inside its box between the key frames.
TEST(TransformPath, RotatingBoxHoldsWholeMotion)
{
	// The long x axis is what makes this hard. Halfway through the half turn it points along y and
	// reaches 10, while at both key frames the object reaches only 0.1 in y, so joining the
	// key-frame boxes would not be enough.
	const Matrix3<float> lin(10, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f);
	const float pi = 3.14159265f;
	const Quat<float> half_turn(Vec3<float>(0, 0, std::sin(pi / 2)), std::cos(pi / 2));
	const Quat<float> quarter_turn(Vec3<float>(0, 0, std::sin(pi / 4)), std::cos(pi / 4));
	struct Case
	{
		std::vector<TransformKeyFrame> frames;
	};
	// In the second path the x translations run from -3 to 4, which adds the 7 to the expected
	// width: 20 + 7 = 27.
	const Case cases[] = {
	    {{frame(0), frame(1, 0, 0, 0, half_turn)}},
	    {{frame(0, -3, 1, 0), frame(0.5, 2, 0, 1, quarter_turn), frame(1, 4, -2, 0, half_turn)}},
	};
	const float radius = 1.0f; // points of the unit ball about the origin
	const qz::AABBox box(Vec4f(-1, -1, -1, 1), Vec4f(1, 1, 1, 1));
	for(const Case& c : cases)
	{
		TransformPath path;
		path.init(lin, makeFrames(c.frames));
		ASSERT_EQ(path.getMotionKind(), TransformPath::Rotating);
		const qz::AABBox w = path.worldSpaceAABB(box, radius);
		for(int ti = 0; ti <= 100; ++ti)
		{
			const double t = ti / 100.0;
			// Walks the six axis points of the ball: k / 2 picks the axis and k % 2 the sign, so k
			// = 3 gives (0, 1, 0).
			for(int k = 0; k < 6; ++k)
			{
				Vec4f p(0, 0, 0, 1);
				p[k / 2] = (k % 2) ? radius : -radius;
				const Vec4f q = path.vecToWorld(p, t);
				for(unsigned a = 0; a < 3; ++a)
				{
					EXPECT_GE(q[a], w.min[a]) << "t=" << t << " axis " << a;
					EXPECT_LE(q[a], w.max[a]) << "t=" << t << " axis " << a;
				}
			}
		}
		// The bound is tight for the long axis: radius * 10 about the translations.
		EXPECT_NEAR(w.max.x - w.min.x, 2 * 10 * radius + (c.frames.size() == 2 ? 0 : 7), 1e-3f);
	}
}
