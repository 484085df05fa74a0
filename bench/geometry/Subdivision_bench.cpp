// Mesh refinement speed: output triangles per second of one and two subdivision levels (with and without
// smoothing) and of a displacement pass, on a tessellated torus.
#include "geometry/DisplacementUtils.h"
#include "geometry/ObjectInterface.h"
#include "geometry/TexCoordEvaluator.h"
#include "geometry/ThreadContext.h"
#include "utils/PrintOutput.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{

// Discards messages so that printing does not enter the timings.
class NullPrintOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// Material 0 displaces by a wave of the first UV set.
class WaveObject final : public ObjectInterface
{
public:
	bool isNonNullAtHit(ThreadContext&, const Ray&, double, unsigned int, float, float) const override { return true; }
	bool hasDisplacingMaterial() const override { return true; }
	bool isMaterialDisplacing(unsigned int) const override { return true; }
	float evaluateDisplacement(ThreadContext&, const HitInfo& hit, unsigned int,
	                           const TexCoordEvaluator& tex_coords) const override
	{
		const Vec2<float> uv = tex_coords.getTexCoords(hit, 0);
		// The displacement stays within 0.02 either way, small against the tube radius of 1.
		return 0.02f * std::sin(40.0f * uv.x) * std::cos(30.0f * uv.y);
	}
};

struct Torus
{
	qz::Vector<RayMeshTriangle, 16> tris;
	std::vector<RayMeshVertex> verts;
	std::vector<Vec2<float>> uvs;
};

// Builds a torus with ring radius 3 and tube radius 1 from an n by n grid of vertices, two
// triangles per grid cell. For n = 64 that is 4096 vertices and 8192 triangles.
Torus makeTorus(int n)
{
	Torus t;
	for(int i = 0; i < n; ++i)
		for(int j = 0; j < n; ++j)
		{
			const float a = 2.0f * (float)M_PI * i / n, b = 2.0f * (float)M_PI * j / n;
			const Vec3<float> p((3 + std::cos(b)) * std::cos(a), (3 + std::cos(b)) * std::sin(a), std::sin(b));
			// The normal is the direction from the tube's centre line to the vertex, already of
			// unit length because the tube radius is 1.
			const Vec3<float> nrm(std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b));
			t.verts.push_back(RayMeshVertex(p, nrm));
			t.uvs.push_back(Vec2<float>((float)i / n, (float)j / n));
		}
	// Indices wrap in both directions, which closes the surface without duplicate vertices: with n
	// = 64, id(64, 3) is id(0, 3) = 3. The vertices were pushed with i as the outer loop, so i * n
	// + j is their position.
	auto id = [n](int i, int j) { return (uint32_t)(((i + n) % n) * n + (j + n) % n); };
	for(int i = 0; i < n; ++i)
		for(int j = 0; j < n; ++j)
		{
			// The two triangles share the diagonal from (i + 1, j) to (i, j + 1) and run the same
			// way round, so the winding is consistent over the mesh.
			const uint32_t q[2][3] = {{id(i, j), id(i + 1, j), id(i, j + 1)},
			                          {id(i + 1, j), id(i + 1, j + 1), id(i, j + 1)}};
			for(const auto& c : q)
			{
				RayMeshTriangle r;
				// Vertices and UVs were pushed in pairs, so one index serves both arrays.
				for(int k = 0; k < 3; ++k)
					r.vertex_indices[k] = r.uv_indices[k] = c[k];
				r.inv_cross_magnitude = 0.0f;
				r.tri_mat_index_and_flag = 0;
				t.tris.push_back(r);
			}
		}
	return t;
}

// Args: levels, smoothing (0/1).
void BM_SubdivideAndDisplace(benchmark::State& state)
{
	const Torus torus = makeTorus(64);
	DUOptions options;
	options.max_num_subdivisions = (unsigned int)state.range(0);
	options.subdivide_curvature_threshold = 0.0; // split every triangle
	// Far above the 0.02 height of the wave, which leaves splitting to the curvature threshold and
	// the level limit.
	options.displacement_error_threshold = 1e9;
	const bool smoothing = state.range(1) != 0;
	ThreadContext context;
	WaveObject object;
	NullPrintOutput out;
	qz::Vector<RayMeshTriangle, 16> tris_out;
	std::vector<RayMeshVertex> verts_out;
	std::vector<Vec2<float>> uvs_out;
	for(auto _ : state)
	{
		DisplacementUtils::subdivideAndDisplace(out, context, object, smoothing, torus.tris, torus.verts, torus.uvs, 1,
		                                        options, tris_out, verts_out, uvs_out);
		benchmark::DoNotOptimize(tris_out.data());
	}
	// The input is constant, so the triangle count left by the last call stands for each
	// iteration; kIsRate divides the product by the elapsed time.
	state.counters["out_tris_per_s"] =
	    benchmark::Counter((double)tris_out.size() * (double)state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SubdivideAndDisplace)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond);
