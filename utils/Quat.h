#pragma once

#include "utils/Matrix3.h"
#include "utils/Matrix4f.h"
#include "utils/Vec3.h"

#include <cmath>

// Quaternion over float or double: vector part v (x, y, z) then scalar part w. The identity rotation is
// (0, 0, 0, 1). Need not have unit length: toMatrix scales by 2 / norm², and a zero quaternion gives the identity.
template <class T>
class Quat
{
public:
	Quat() = default;
	Quat(const Vec3<T>& v_, T w_)
	    : v(v_)
	    , w(w_)
	{
	}

	static Quat identity() { return Quat(Vec3<T>(0, 0, 0), 1); }

	Quat operator+(const Quat& b) const { return Quat(v + b.v, w + b.w); }
	Quat operator-(const Quat& b) const { return Quat(v - b.v, w - b.w); }
	Quat operator*(T s) const { return Quat(v * s, w * s); }

	bool operator==(const Quat& b) const { return v == b.v && w == b.w; }
	bool operator!=(const Quat& b) const { return !(*this == b); }

	T norm2() const { return v.length2() + w * w; }

	// Multiplies all four components by 1 / sqrt(x² + y² + z² + w²).
	Quat& normalise()
	{
		const T r = T(1) / std::sqrt(norm2());
		v *= r;
		w *= r;
		return *this;
	}

	// The 3x3 rotation; (0,1) = s(xy + wz) with s = 2 / norm² (0 for a zero quaternion).
	void toMatrix(Matrix3<T>& out) const
	{
		const T n = norm2();
		const T s = n > 0 ? T(2) / n : T(0);
		const T x = v.x, y = v.y, z = v.z;
		out = Matrix3<T>(1 - s * (y * y + z * z), s * (x * y + w * z), s * (x * z - w * y), s * (x * y - w * z),
		                 1 - s * (x * x + z * z), s * (y * z + w * x), s * (x * z + w * y), s * (y * z - w * x),
		                 1 - s * (x * x + y * y));
	}

	// The rotation as a Matrix4f: zero translation, bottom row (0, 0, 0, 1).
	void toMatrix(Matrix4f& out) const
	{
		Matrix3<T> m;
		toMatrix(m);
		const Matrix3<float> mf(float(m.e[0]), float(m.e[1]), float(m.e[2]), float(m.e[3]), float(m.e[4]),
		                        float(m.e[5]), float(m.e[6]), float(m.e[7]), float(m.e[8]));
		out = Matrix4f(mf, Vec3<float>(0, 0, 0));
	}

	Vec3<T> v;
	T w;
};

template <class T>
inline Quat<T> operator*(T s, const Quat<T>& q)
{
	return q * s;
}

template <class T>
inline Quat<T> normalise(const Quat<T>& q)
{
	Quat<T> r = q;
	return r.normalise();
}
