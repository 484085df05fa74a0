#pragma once

#include <algorithm>
#include <string>

// Eight floats, one per carried wavelength, 16-byte aligned so that they can be read as two
// 4-float SIMD values. Base of SpectralVector and PolarisationVec (CRTP): all operations work
// element by element and give the derived type. Mixed operands (a PolarisationVec weighted by a
// SpectralVector of values) take the type of the left operand. There is no constructor: the
// elements are undefined until written.
template <class D>
struct alignas(16) SpectralArray
{
	static constexpr int num = 8;
	float e[num];

	static D filled(float v)
	{
		D r;
		r.set(v);
		return r;
	}
	void set(float v)
	{
		for(int i = 0; i < num; ++i)
			e[i] = v;
	}

	float& operator[](int i) { return e[i]; }
	const float& operator[](int i) const { return e[i]; }

	template <class E>
	D& operator+=(const SpectralArray<E>& o)
	{
		for(int i = 0; i < num; ++i)
			e[i] += o.e[i];
		return self();
	}
	template <class E>
	D& operator-=(const SpectralArray<E>& o)
	{
		for(int i = 0; i < num; ++i)
			e[i] -= o.e[i];
		return self();
	}
	template <class E>
	D& operator*=(const SpectralArray<E>& o)
	{
		for(int i = 0; i < num; ++i)
			e[i] *= o.e[i];
		return self();
	}
	template <class E>
	D& operator/=(const SpectralArray<E>& o)
	{
		for(int i = 0; i < num; ++i)
			e[i] /= o.e[i];
		return self();
	}
	D& operator*=(float f)
	{
		for(int i = 0; i < num; ++i)
			e[i] *= f;
		return self();
	}
	D& operator/=(float f)
	{
		for(int i = 0; i < num; ++i)
			e[i] /= f;
		return self();
	}

	template <class E>
	D operator+(const SpectralArray<E>& o) const
	{
		D r = self();
		return r += o;
	}
	template <class E>
	D operator-(const SpectralArray<E>& o) const
	{
		D r = self();
		return r -= o;
	}
	template <class E>
	D operator*(const SpectralArray<E>& o) const
	{
		D r = self();
		return r *= o;
	}
	template <class E>
	D operator/(const SpectralArray<E>& o) const
	{
		D r = self();
		return r /= o;
	}
	D operator*(float f) const
	{
		D r = self();
		return r *= f;
	}
	D operator/(float f) const
	{
		D r = self();
		return r /= f;
	}

	D min(float f) const
	{
		D r;
		for(int i = 0; i < num; ++i)
			r.e[i] = std::min(e[i], f);
		return r;
	}
	D max(float f) const
	{
		D r;
		for(int i = 0; i < num; ++i)
			r.e[i] = std::max(e[i], f);
		return r;
	}
	template <class E>
	D min(const SpectralArray<E>& o) const
	{
		D r;
		for(int i = 0; i < num; ++i)
			r.e[i] = std::min(e[i], o.e[i]);
		return r;
	}
	template <class E>
	D max(const SpectralArray<E>& o) const
	{
		D r;
		for(int i = 0; i < num; ++i)
			r.e[i] = std::max(e[i], o.e[i]);
		return r;
	}

	float sum() const
	{
		float s = 0;
		for(int i = 0; i < num; ++i)
			s += e[i];
		return s;
	}

	// The 8 elements in index order, each printed with "%f" and followed by one space.
	std::string toString() const;

private:
	D& self() { return static_cast<D&>(*this); }
	const D& self() const { return static_cast<const D&>(*this); }
};

template <class D>
inline D operator*(float f, const SpectralArray<D>& v)
{
	return v * f;
}
