/*
 * Times single calls of dot, cross, normalise, matrix times vector and matrix times matrix. Each
 * benchmark sets its operands once before the loop, and the result goes through DoNotOptimize as
 * well, since a call with an unused result could be dropped.
 */
#include "utils/Matrix3.h"
#include "utils/Matrix4f.h"
#include "utils/Vec4f.h"

#include <benchmark/benchmark.h>

// Per-call cost of the hot Vec4f and Matrix4f operations. The operands go through DoNotOptimize so that
// each iteration does the work.
static void BM_Vec4fDot(benchmark::State& state)
{
	// w is 0 in both, so the dot product is 0.5 - 2 + 0.75 = -0.75.
	Vec4f a(1.0f, 2.0f, 3.0f, 0.0f);
	Vec4f b(0.5f, -1.0f, 0.25f, 0.0f);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
		benchmark::DoNotOptimize(dot(a, b));
	}
}
BENCHMARK(BM_Vec4fDot);

static void BM_Vec4fCross(benchmark::State& state)
{
	Vec4f a(1.0f, 2.0f, 3.0f, 0.0f);
	Vec4f b(0.5f, -1.0f, 0.25f, 0.0f);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
		benchmark::DoNotOptimize(cross(a, b));
	}
}
BENCHMARK(BM_Vec4fCross);

static void BM_Vec4fNormalise(benchmark::State& state)
{
	Vec4f a(1.0f, 2.0f, 3.0f, 0.0f);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(normalise(a));
	}
}
BENCHMARK(BM_Vec4fNormalise);

static void BM_Matrix4fTimesVec4f(benchmark::State& state)
{
	// The axis has unit length, as 0.36 + 0.64 = 1. The point below has w = 1, so the translation
	// takes part in the product.
	Matrix4f m(Matrix3<float>::rotationMatrix(Vec3<float>(0.0f, 0.6f, 0.8f), 0.3f), Vec3<float>(1.0f, 2.0f, 3.0f));
	Vec4f p(1.0f, 2.0f, 3.0f, 1.0f);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(m);
		benchmark::DoNotOptimize(p);
		benchmark::DoNotOptimize(m * p);
	}
}
BENCHMARK(BM_Matrix4fTimesVec4f);

static void BM_Matrix4fMul(benchmark::State& state)
{
	Matrix4f a(Matrix3<float>::rotationMatrix(Vec3<float>(0.0f, 0.6f, 0.8f), 0.3f), Vec3<float>(1.0f, 2.0f, 3.0f));
	Matrix4f b(Matrix3<float>::rotationMatrix(Vec3<float>(0.8f, 0.6f, 0.0f), 1.1f), Vec3<float>(-1.0f, 0.0f, 5.0f));
	Matrix4f out;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(a);
		benchmark::DoNotOptimize(b);
		// mul returns its product through out, so out is what has to be kept alive after the call.
		mul(a, b, out);
		benchmark::DoNotOptimize(out);
	}
}
BENCHMARK(BM_Matrix4fMul);
