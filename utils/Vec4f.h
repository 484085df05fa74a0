#pragma once

#include <smmintrin.h>
#include <string>

// Four floats x, y, z, w held as one 128-bit SSE value, x in the lowest lane. 16-byte aligned: heap arrays
// and objects holding a Vec4f come from SSE::alignedMalloc with alignment 16.
// Lane convention: positions have w = 1; directions, normals and differences of positions have w = 0.
// dot sums all four lanes, so it is the 3D dot product whenever one operand is a direction; length and
// normalise are meant for directions. Default construction leaves the lanes uninitialised.
class alignas(16) Vec4f
{
public:
	Vec4f() = default;
	Vec4f(float x_, float y_, float z_, float w_)
	    : v(_mm_set_ps(w_, z_, y_, x_))
	{
	}
	explicit Vec4f(__m128 v_)
	    : v(v_)
	{
	}

	float& operator[](unsigned i) { return e[i]; }
	const float& operator[](unsigned i) const { return e[i]; }

	Vec4f operator+(const Vec4f& b) const { return Vec4f(_mm_add_ps(v, b.v)); }
	Vec4f operator-(const Vec4f& b) const { return Vec4f(_mm_sub_ps(v, b.v)); }
	Vec4f operator*(const Vec4f& b) const { return Vec4f(_mm_mul_ps(v, b.v)); }
	Vec4f operator/(const Vec4f& b) const { return Vec4f(_mm_div_ps(v, b.v)); }
	Vec4f operator*(float s) const { return Vec4f(_mm_mul_ps(v, _mm_set1_ps(s))); }
	Vec4f operator/(float s) const { return Vec4f(_mm_div_ps(v, _mm_set1_ps(s))); }
	Vec4f operator-() const { return Vec4f(_mm_xor_ps(v, _mm_set1_ps(-0.0f))); }

	Vec4f& operator+=(const Vec4f& b)
	{
		v = _mm_add_ps(v, b.v);
		return *this;
	}
	Vec4f& operator-=(const Vec4f& b)
	{
		v = _mm_sub_ps(v, b.v);
		return *this;
	}
	Vec4f& operator*=(const Vec4f& b)
	{
		v = _mm_mul_ps(v, b.v);
		return *this;
	}
	Vec4f& operator*=(float s)
	{
		v = _mm_mul_ps(v, _mm_set1_ps(s));
		return *this;
	}
	Vec4f& operator/=(float s)
	{
		v = _mm_div_ps(v, _mm_set1_ps(s));
		return *this;
	}

	// Exact lane-wise comparison of all four lanes.
	bool operator==(const Vec4f& b) const { return _mm_movemask_ps(_mm_cmpeq_ps(v, b.v)) == 0xF; }
	bool operator!=(const Vec4f& b) const { return !(*this == b); }

	inline float length() const;
	inline float length2() const;
	// Multiplies by 1 / length in place.
	inline Vec4f& normalise();

	// "(x,y,z,w)", each with "%f".
	std::string toString() const;

	union
	{
		__m128 v;
		float e[4];
		struct
		{
			float x, y, z, w;
		};
	};
};

static_assert(sizeof(Vec4f) == 16 && alignof(Vec4f) == 16);

inline Vec4f operator*(float s, const Vec4f& a)
{
	return a * s;
}

// The sum of all four lane products, in every lane: one multiply and two shuffled adds.
inline __m128 dot4(const Vec4f& a, const Vec4f& b)
{
	const __m128 m = _mm_mul_ps(a.v, b.v);
	const __m128 s = _mm_add_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
	return _mm_add_ps(s, _mm_shuffle_ps(s, s, _MM_SHUFFLE(2, 3, 0, 1)));
}

inline float dot(const Vec4f& a, const Vec4f& b)
{
	return _mm_cvtss_f32(dot4(a, b));
}

// a.yzx * b.zxy - a.zxy * b.yzx; w stays in its lane, so the result has w = 0.
inline Vec4f cross(const Vec4f& a, const Vec4f& b)
{
	const __m128 a_yzx = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1));
	const __m128 a_zxy = _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 1, 0, 2));
	const __m128 b_yzx = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 0, 2, 1));
	const __m128 b_zxy = _mm_shuffle_ps(b.v, b.v, _MM_SHUFFLE(3, 1, 0, 2));
	return Vec4f(_mm_sub_ps(_mm_mul_ps(a_yzx, b_zxy), _mm_mul_ps(a_zxy, b_yzx)));
}

inline Vec4f min(const Vec4f& a, const Vec4f& b)
{
	return Vec4f(_mm_min_ps(a.v, b.v));
}

inline Vec4f max(const Vec4f& a, const Vec4f& b)
{
	return Vec4f(_mm_max_ps(a.v, b.v));
}

inline Vec4f normalise(const Vec4f& a)
{
	return Vec4f(_mm_mul_ps(a.v, _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(dot4(a, a)))));
}

float Vec4f::length2() const
{
	return dot(*this, *this);
}

float Vec4f::length() const
{
	return _mm_cvtss_f32(_mm_sqrt_ss(dot4(*this, *this)));
}

Vec4f& Vec4f::normalise()
{
	v = ::normalise(*this).v;
	return *this;
}
