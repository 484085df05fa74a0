/*
 * Tests the vector, matrix, quaternion, plane and rectangle types along with the aligned
 * allocator. Results are compared exactly where the inputs are small integers or binary fractions,
 * and with a tolerance where roots, sines or divisions round. Many checks fix conventions that
 * callers depend on: element order, the direction of rotation, and what happens with singular or
 * zero input.
 */
#include "utils/Matrix2.h"
#include "utils/Matrix3.h"
#include "utils/Matrix4f.h"
#include "utils/Plane.h"
#include "utils/Quat.h"
#include "utils/Rect2.h"
#include "utils/SSE.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>

TEST(Maths, AlignedMallocAlignsEverySize)
{
	// Alignments of 1 and 2 are smaller than a pointer, and a size of 0 must still return a block
	// that can be freed.
	for(const size_t alignment : {1u, 2u, 4u, 8u, 16u, 32u, 64u})
		for(size_t size = 0; size <= 257; ++size)
		{
			void* const p = SSE::alignedMalloc(size, alignment);
			ASSERT_NE(p, nullptr);
			ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size << " " << alignment;
			std::memset(p, 0xAB, size); // the whole block is writable (ASan checks the bounds)
			SSE::alignedFree(p);
		}
	SSE::alignedFree(nullptr);
	SSE::myAlignedFree(SSE::myAlignedMalloc(24, 16));
}

TEST(Maths, ToStringForms)
{
	struct Case
	{
		std::string got, want;
	};
	// The number of decimals depends on the type: four for Vec2 and the small matrices, six for
	// Vec3<float> and Vec4f, five for Vec3<double>. Values are rounded, so 1.23456 prints as
	// 1.2346.
	const Case cases[] = {
	    {Vec2<float>(0.5f, 1.0f).toString(), "(0.5000,1.0000)"},
	    {Vec2<double>(-0.25, 3.0).toString(), "(-0.2500,3.0000)"},
	    {Vec3<float>(1.0f, 2.5f, -3.0f).toString(), "(1.000000,2.500000,-3.000000)"},
	    {Vec3<double>(1, 2, 3).toString(), "(1.00000,2.00000,3.00000)"},
	    {Vec4f(0.1f, -2.0f, 1e6f, 1.0f).toString(), "(0.100000,-2.000000,1000000.000000,1.000000)"},
	    {Matrix2<float>::identity().toString(), "|1.0000,0.0000|\n|0.0000,1.0000|"},
	    {Matrix2<double>(1.23456, -2, 3, 4).toString(), "|1.2346,-2.0000|\n|3.0000,4.0000|"},
	    {Matrix3<float>::identity().toString(),
	     "|1.0000,0.0000,0.0000|\n|0.0000,1.0000,0.0000|\n|0.0000,0.0000,1.0000|"},
	    {Matrix3<double>(1, 2, 3, 4, 5, 6, 7, 8, -9.5).toString(),
	     "|1.0000,2.0000,3.0000|\n|4.0000,5.0000,6.0000|\n|7.0000,8.0000,-9.5000|"},
	    {Vec3<double>(1e300, 0, 0).toString().substr(0, 8), "(1000000"}, // never cut by a buffer
	};
	for(const Case& c : cases)
		EXPECT_EQ(c.got, c.want);
	// 301 digits, then a point with five decimals (6), two times 0.00000 (7 each), two commas and
	// two brackets.
	EXPECT_EQ(Vec3<double>(1e300, 0, 0).toString().size(), 301u + 6 + 2 * 7 + 2 + 2);
}

TEST(Maths, Vec4fOperations)
{
	const Vec4f a(1, 2, 3, 0);
	const Vec4f b(4, -5, 6, 0);
	EXPECT_EQ(dot(a, b), 4.0f - 10.0f + 18.0f);
	EXPECT_EQ(dot(Vec4f(1, 2, 3, 4), Vec4f(1, 1, 1, 1)), 10.0f); // all four lanes
	// By components this is (27, 6, -13, 0).
	EXPECT_EQ(cross(a, b), Vec4f(2 * 6 - 3 * -5, 3 * 4 - 1 * 6, 1 * -5 - 2 * 4, 0));
	EXPECT_EQ(cross(Vec4f(1, 0, 0, 1), Vec4f(0, 1, 0, 1)), Vec4f(0, 0, 1, 0)); // w cancels
	EXPECT_EQ(a + b, Vec4f(5, -3, 9, 0));
	EXPECT_EQ(a - b, Vec4f(-3, 7, -3, 0));
	EXPECT_EQ(a * b, Vec4f(4, -10, 18, 0));
	EXPECT_EQ(a * 2.0f, Vec4f(2, 4, 6, 0));
	EXPECT_EQ(2.0f * a, Vec4f(2, 4, 6, 0));
	EXPECT_EQ(-a, Vec4f(-1, -2, -3, -0.0f));
	EXPECT_EQ(min(a, b), Vec4f(1, -5, 3, 0));
	EXPECT_EQ(max(a, b), Vec4f(4, 2, 6, 0));
	EXPECT_EQ(Vec4f(3, 0, 4, 0).length(), 5.0f);

	const Vec4f n = normalise(Vec4f(3, 0, 4, 0));
	EXPECT_FLOAT_EQ(n.x, 0.6f);
	EXPECT_FLOAT_EQ(n.z, 0.8f);
	EXPECT_EQ(n.w, 0.0f);
	Vec4f m(0, 2, 0, 0);
	m.normalise();
	EXPECT_EQ(m, Vec4f(0, 1, 0, 0));
	// Normalising a zero vector gives NaN and no error, so callers must rule out zero length
	// beforehand.
	EXPECT_TRUE(std::isnan(normalise(Vec4f(0, 0, 0, 0)).x));

	Vec4f lanes(1, 2, 3, 4);
	EXPECT_EQ(lanes.x, 1.0f);
	EXPECT_EQ(lanes.w, 4.0f);
	// Indexed and named access reach the same storage.
	lanes[2] = 7;
	EXPECT_EQ(lanes.z, 7.0f);
}

TEST(Maths, Matrix4fTransformsAndProducts)
{
	const Matrix3<float> lin(1, 2, 3, 4, 5, 6, 7, 8, 10);
	const Matrix4f m(lin, Vec3<float>(10, 20, 30));
	EXPECT_EQ(m.elem(0, 1), 2.0f);
	// Element (r, c) lies at e[c * 4 + r]: (0, 1) is e[4], and the x translation (0, 3) is e[12].
	EXPECT_EQ(m.e[4], 2.0f); // column-major
	EXPECT_EQ(m.e[12], 10.0f);
	EXPECT_EQ(m.e[3], 0.0f);
	EXPECT_EQ(m.e[15], 1.0f);

	Matrix3<float> back;
	m.getUpperLeftMatrix(back);
	EXPECT_EQ(back, lin);

	// The first row gives 1 + 2 + 3 + 10 = 16; with w = 0 the 10 drops out and 6 remains.
	EXPECT_EQ(m * Vec4f(1, 1, 1, 1), Vec4f(16, 35, 55, 1)); // position: translated
	EXPECT_EQ(m * Vec4f(1, 1, 1, 0), Vec4f(6, 15, 25, 0));  // direction: not translated

	// The entries are whole numbers and none is zero, so products with the identity are exact and
	// the sign of a zero cannot upset the byte comparison.
	float storage[16];
	for(int i = 0; i < 16; ++i)
		storage[i] = float(i * i) - 7.0f;
	const Matrix4f p(storage);
	Matrix4f id;
	id.identity();
	Matrix4f out;
	mul(id, p, out);
	EXPECT_EQ(std::memcmp(out.e, p.e, sizeof(out.e)), 0);
	mul(p, id, out);
	EXPECT_EQ(std::memcmp(out.e, p.e, sizeof(out.e)), 0);

	// out(r, c) = sum over k of a(r, k) * b(k, c).
	mul(m, p, out);
	for(unsigned r = 0; r < 4; ++r)
		for(unsigned c = 0; c < 4; ++c)
		{
			float s = 0;
			for(unsigned k = 0; k < 4; ++k)
				s += m.elem(r, k) * p.elem(k, c);
			// Small whole numbers add up exactly in float, so equality holds whatever order mul
			// sums in.
			EXPECT_EQ(out.elem(r, c), s);
		}
}

TEST(Maths, IsInverse)
{
	const Matrix3<float> lin = Matrix3<float>::rotationMatrix(normalise(Vec3<float>(1, 2, 3)), 0.7f);
	const Matrix4f m(lin, Vec3<float>(1, -2, 3));
	Matrix3<float> inv_lin;
	ASSERT_TRUE(lin.inverse(inv_lin));
	// The inverse of x -> Rx + t is x -> R⁻¹x - R⁻¹t, so the new translation is R⁻¹ applied to the
	// negated old one.
	const Vec3<float> t = inv_lin * Vec3<float>(-1, 2, -3);
	const Matrix4f inv(inv_lin, t);
	EXPECT_TRUE(Matrix4f::isInverse(m, inv));
	EXPECT_TRUE(Matrix4f::isInverse(inv, m));

	// Each of the 16 elements is shifted in turn, the bottom row included. The tolerance must stay
	// tight enough to notice 2e-5, yet let the rounding of the true inverse pass.
	for(unsigned i = 0; i < 16; ++i)
	{
		Matrix4f off = inv;
		off.e[i] += 2e-5f;
		EXPECT_FALSE(Matrix4f::isInverse(m, off)) << i;
	}
	Matrix4f nan = inv;
	// Comparisons with NaN are false, so a check that only looks for differences above a limit
	// would accept this matrix.
	nan.e[5] = std::numeric_limits<float>::quiet_NaN();
	EXPECT_FALSE(Matrix4f::isInverse(m, nan));
}

TEST(Maths, Matrix3RotationAndInverse)
{
	// A positive quarter turn about z takes the x axis to the y axis.
	const Matrix3<float> r = Matrix3<float>::rotationMatrix(Vec3<float>(0, 0, 1), float(std::numbers::pi / 2));
	const Vec3<float> v = r * Vec3<float>(1, 0, 0);
	EXPECT_NEAR(v.x, 0.0f, 1e-6f);
	EXPECT_NEAR(v.y, 1.0f, 1e-6f);
	EXPECT_NEAR(v.z, 0.0f, 1e-6f);

	// The axis is used as given, not normalised: angle 0 about (0, 0, 2) scales nothing but adds x·x·t = 0.
	EXPECT_EQ(Matrix3<float>::rotationMatrix(Vec3<float>(0, 0, 2), 0.0f), Matrix3<float>::identity());

	// The second row is twice the first, so the determinant is 0. The nines show that a failed
	// inverse leaves its output untouched.
	const Matrix3<double> singular(1, 2, 3, 2, 4, 6, 0, 1, 1);
	Matrix3<double> out(9, 9, 9, 9, 9, 9, 9, 9, 9);
	EXPECT_FALSE(singular.inverse(out));
	EXPECT_EQ(out, Matrix3<double>(9, 9, 9, 9, 9, 9, 9, 9, 9));

	// The determinant is about 1e-30 but not zero; a fixed threshold on it would wrongly refuse
	// this matrix.
	const Matrix3<double> tiny(1e-10, 0, 0, 0, 1e-10, 0, 0, 0, 1e-10);
	ASSERT_TRUE(tiny.inverse(out));
	EXPECT_DOUBLE_EQ(out.e[0], 1e10);

	const Matrix3<double> a(2, 0, 1, 1, 3, 2, 1, 1, 2);
	ASSERT_TRUE(a.inverse(out));
	const Matrix3<double> prod = a * out;
	// Indices 0, 4 and 8 form the diagonal.
	for(unsigned i = 0; i < 9; ++i)
		EXPECT_NEAR(prod.e[i], (i % 4 == 0) ? 1.0 : 0.0, 1e-12);
	// Along the first row: 2 * (6 - 2) + 1 * (1 - 3) = 6.
	EXPECT_DOUBLE_EQ(a.determinant(), 6.0);
	EXPECT_EQ(a.transpose().elem(0, 1), a.elem(1, 0));
}

TEST(Maths, QuatToMatrix)
{
	Matrix3<float> m;
	// The length of the quaternion is divided out, so w = 2 gives the same matrix as w = 1.
	for(const float w : {1.0f, 2.0f})
	{
		Quat<float>(Vec3<float>(0, 0, 0), w).toMatrix(m);
		EXPECT_EQ(m, Matrix3<float>::identity()) << w;
	}
	// A zero quaternion has no length to divide by and must yield the identity, not NaN.
	Quat<float>(Vec3<float>(0, 0, 0), 0).toMatrix(m);
	EXPECT_EQ(m, Matrix3<float>::identity());

	// (0,1) = s(xy + wz): for (0, 0, sin(θ/2), cos(θ/2)) the matrix is the transpose of the +θ rotation.
	const float theta = 0.6f;
	const Quat<float> q(Vec3<float>(0, 0, std::sin(theta / 2)), std::cos(theta / 2));
	q.toMatrix(m);
	const Matrix3<float> rot = Matrix3<float>::rotationMatrix(Vec3<float>(0, 0, 1), theta).transpose();
	for(unsigned i = 0; i < 9; ++i)
		EXPECT_NEAR(m.e[i], rot.e[i], 1e-6f);

	Matrix4f m4;
	// The 4x4 form holds the same rotation, with no translation and a bottom row that leaves w
	// alone.
	q.toMatrix(m4);
	EXPECT_EQ(m4.elem(0, 1), m.elem(0, 1));
	EXPECT_EQ(m4.getColumn(3), Vec4f(0, 0, 0, 1));
	EXPECT_EQ(m4.elem(3, 0), 0.0f);

	// The halfway mix of two unit quaternions is shorter than 1, so it has to be normalised before
	// use as a rotation.
	const Quat<float> blend = normalise(Quat<float>::identity() * 0.5f + q * 0.5f);
	EXPECT_NEAR(blend.norm2(), 1.0f, 1e-6f);
}

TEST(Maths, RectPlaneAndSmallVectors)
{
	const Rect2<double> r(Vec2<double>(0.25, 0), Vec2<double>(0.75, 0.5));
	EXPECT_DOUBLE_EQ(r.area(), 0.25);
	// The lower edges belong to the rectangle and the upper ones do not, so rectangles that share
	// an edge never both claim a point.
	EXPECT_TRUE(r.inside(Vec2<double>(0.25, 0)));
	EXPECT_FALSE(r.inside(Vec2<double>(0.75, 0.25)));
	EXPECT_FALSE(r.inside(Vec2<double>(0.5, 0.5)));

	const Plane<float> p(Vec3<float>(0, 0, 1), 2);
	// The distance is dot(normal, point) - d: 3 - 2 = 1 above the plane, and 0 - 2 = -2 below it.
	EXPECT_EQ(p.signedDistToPoint(Vec3<float>(5, 5, 3)), 1.0f);
	EXPECT_EQ(p.signedDistToPoint(Vec3<float>(5, 5, 0)), -2.0f);

	EXPECT_EQ(cross(Vec3<double>(1, 0, 0), Vec3<double>(0, 1, 0)), Vec3<double>(0, 0, 1));
	EXPECT_EQ(normalise(Vec2<float>(0, -4)), Vec2<float>(0, -1));
	// The constructor takes its values row by row: (1 + 2, 3 + 4).
	EXPECT_EQ(Matrix2<float>(1, 2, 3, 4) * Vec2<float>(1, 1), Vec2<float>(3, 7));
	// These types must hold their floats without padding, so that arrays of them are plain runs of
	// floats.
	static_assert(sizeof(Vec3<float>) == 12 && sizeof(Quat<float>) == 16 && sizeof(Matrix3<float>) == 36);
}
