#pragma once

#include <cmath>
#include <cstdint>

// Three-dimensional gradient noise ("improved noise": quintic fade, 12 edge gradients) over a
// fixed permutation table, and its fractal sum. init() builds the table; it must run before any
// thread evaluates noise. noise() is 0 on the integer lattice and lies in about [-1, 1].
class PerlinNoise
{
public:
	static void init();

	template <class Real>
	static Real noise(Real x, Real y, Real z);

	// sum over i < octaves of 0.5^i * noise(2^i * p); at most 32 octaves are summed.
	template <class Real>
	static Real FBM(Real x, Real y, Real z, unsigned int octaves);

private:
	template <class Real>
	static int lattice(Real v, Real& frac);
	template <class Real>
	[[gnu::always_inline]] static inline Real grad(int hash, Real x, Real y, Real z);
	template <class Real>
	static Real fade(Real t)
	{
		return t * t * t * (t * (t * 6 - 15) + 10);
	}
	template <class Real>
	static Real lerp(Real t, Real a, Real b)
	{
		return a + t * (b - a);
	}

	static int p[512];
};

template <class Real>
int PerlinNoise::lattice(Real v, Real& frac)
{
	const Real fl = std::floor(v);
	// Far from the origin (or not finite) the fraction carries no precision: treat as a lattice point.
	if(!(std::fabs(fl) < (Real)4.0e18))
	{
		frac = 0;
		return 0;
	}
	frac = v - fl;
	return (int)((int64_t)fl & 255);
}

template <class Real>
inline Real PerlinNoise::grad(int hash, Real x, Real y, Real z)
{
	const int h = hash & 15;
	const Real u = h < 8 ? x : y;
	const Real v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
	return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

template <class Real>
Real PerlinNoise::noise(Real x, Real y, Real z)
{
	Real fx, fy, fz;
	const int X = lattice(x, fx), Y = lattice(y, fy), Z = lattice(z, fz);
	const Real u = fade(fx), v = fade(fy), w = fade(fz);
	const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
	const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;
	return lerp(w,
	            lerp(v, lerp(u, grad(p[AA], fx, fy, fz), grad(p[BA], fx - 1, fy, fz)),
	                 lerp(u, grad(p[AB], fx, fy - 1, fz), grad(p[BB], fx - 1, fy - 1, fz))),
	            lerp(v, lerp(u, grad(p[AA + 1], fx, fy, fz - 1), grad(p[BA + 1], fx - 1, fy, fz - 1)),
	                 lerp(u, grad(p[AB + 1], fx, fy - 1, fz - 1), grad(p[BB + 1], fx - 1, fy - 1, fz - 1))));
}

template <class Real>
Real PerlinNoise::FBM(Real x, Real y, Real z, unsigned int octaves)
{
	const unsigned int n = octaves < 32 ? octaves : 32;
	Real sum = 0, amplitude = 1, scale = 1;
	for(unsigned int i = 0; i < n; ++i)
	{
		sum += amplitude * noise(x * scale, y * scale, z * scale);
		amplitude *= (Real)0.5;
		scale *= 2;
	}
	return sum;
}
