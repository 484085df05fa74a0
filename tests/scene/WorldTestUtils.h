#pragma once

// Fixtures for the Object and World tests: a configurable material, meshes and spheres in aligned storage.
#include "geometry/RayMesh.h"
#include "geometry/RaySphere.h"
#include "geometry/RendererSettings.h"
#include "geometry/SkyModelInterface.h"
#include "geometry/ThreadContext.h"
#include "materials/Material.h"
#include "materials/MaterialBinding.h"
#include "materials/Medium.h"
#include "scene/Object.h"
#include "utils/AlignedRef.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"

#include <cmath>
#include <new>
#include <string>
#include <vector>

namespace world_test
{

// Keeps what arrives through print for a test to inspect and drops what arrives through printStr.
class NullPrintOutput final : public PrintOutput
{
public:
	void print(const std::string& s) override { lines.push_back(s); }
	void printStr(const std::string&) override {}
	std::vector<std::string> lines;
};

// A material whose answers the test sets: uniform emitted radiance, null-ness, interior medium, layer and
// scatter-sample count; records the directions evaluateBSDF is given.
class TestMaterial final : public Material
{
public:
	explicit TestMaterial(float emission_ = 0, unsigned int num_samples = 0,
	                      const std::vector<TextureUnit*>& textures = std::vector<TextureUnit*>())
	    : Material(textures, num_samples)
	    , emission(emission_)
	{
	}

	bool onlyDeltaScattering() const override { return false; }
	const Medium* getInteriorMedium() const override { return interior; }
	void evaluateBSDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f& a, const Vec4f& b,
	                  const SpectralVector&, bool, PolarisationVec& result) const override
	{
		// The fields are mutable because the interface is const. They hold the latest call alone,
		// so a test must read them before the next evaluation.
		last_a = a;
		last_b = b;
		result.set(1.0f);
	}
	bool scatterSingleFreq(ThreadContext&, const float*, unsigned int, const FullHitInfo&, const MaterialBinding&,
	                       float, const Vec4f& d, bool, bool& delta, Vec4f& out) const override
	{
		// The outgoing direction is the given one reversed, whatever the random samples are, which
		// makes paths predictable.
		delta = false;
		out = -d;
		return true;
	}
	float scatterPDF(ThreadContext&, const FullHitInfo&, const MaterialBinding&, const Vec4f&, const Vec4f&, float,
	                 bool, bool) const override
	{
		return 0.25f;
	}
	void evaluateBump(ThreadContext&, const HitInfo&, const MaterialBinding&, const TexCoordEvaluator&, float& h,
	                  float& du, float& dv) const override
	{
		// Height stays 0 while the slopes come from the test, so the effect of the slopes can be
		// checked alone.
		h = 0;
		du = bump_du;
		dv = bump_dv;
	}
	std::string debugName() const override { return "TestMaterial"; }
	// The three null queries all follow null_everywhere and so cannot contradict each other.
	bool potentiallyNull() const override { return null_everywhere; }
	bool isNullAtHit(ThreadContext&, const TexCoordEvaluator&, const HitInfo&, const MaterialBinding&) const override
	{
		return null_everywhere;
	}
	bool isNonNullAtHit(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override
	{
		++non_null_queries;
		return !null_everywhere;
	}
	bool displacing() const override { return false; }
	float evaluateDisplacement(ThreadContext&, const HitInfo&, const MaterialBinding&,
	                           const TexCoordEvaluator&) const override
	{
		return 0;
	}
	// A generous bound rather than a tight one: it must stay above the brightest value emitted,
	// which with the cap is 100 times emission. Without emission it is exactly 0.
	float luminanceUpperBound() const override { return emission > 0 ? 1e9f : 0.0f; }
	void getEmittedSpectralRadiance(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&, const Vec4f&,
	                                const SpectralVector&, SpectralVector& radiance,
	                                unsigned int& layer_out) const override
	{
		// With a bright cap: 100 times brighter where the hit position is above 60 degrees of elevation.
		const float z = hit.hitpos.z / std::sqrt(dot(hit.hitpos, hit.hitpos) - 1);
		// The dot product covers four components, so the 1 subtracted above removes w of a point.
		// For the position (3, 0, 4, 1) the length is sqrt(26 - 1) = 5 and z is 0.8, which is over
		// 0.5 and gives the brighter value when bright_cap is set.
		radiance.set(bright_cap && z > 0.5f ? 100 * emission : emission);
		layer_out = layer;
	}
	// The largest index equals the layer that emission reports, so a reported layer is always
	// within range.
	unsigned int getMaxLayerIndex() const override { return layer; }
	SkyModelInterface* getSkyLight() const override { return sky; }
	bool isArchGlass() const override { return arch_glass; }
	// exp(-distance travelled inside).
	void archGlassTransmittance(ThreadContext&, const Vec4f&, const Vec4f&, const Vec4f&, float dist,
	                            const SpectralVector&, SpectralVector& out) const override
	{
		// A distance of 0 gives 1, no loss, and a distance of 1 gives about 0.37, so a test can
		// recover the distance that was passed in.
		out.set(std::exp(-dist));
	}
	float sampleEmissionProb(ThreadContext&, const FullHitInfo&, const MaterialBinding&) const override { return 1; }
	bool isTextureUsedDirectly(unsigned int) const override { return false; }

	float emission;
	bool null_everywhere = false;
	// A plain pointer that the material does not own; the medium must outlive its use here. The
	// same goes for sky.
	const Medium* interior = nullptr;
	unsigned int layer = 0;
	float bump_du = 0, bump_dv = 0;
	bool bright_cap = false;
	SkyModelInterface* sky = nullptr;
	bool arch_glass = false;
	mutable Vec4f last_a, last_b;
	// Counts calls of isNonNullAtHit, so a test can tell whether the question was asked at all. It
	// is a plain int without locking, so use it from one thread.
	mutable int non_null_queries = 0;
};

// A medium of the given precedence (never evaluated).
class TestMedium final : public Medium
{
public:
	// The answers below describe one consistent medium that never scatters: a huge sampled
	// distance, zero density and coefficients, and full transmittance. Precedence and name are
	// what tests vary.
	TestMedium(const std::string& name, int precedence)
	    : Medium(name, precedence, false, false)
	{
	}
	bool dispersive() const override { return false; }
	float IOR() const override { return 1.5f; }
	float cauchyBCoeff() const override { return 0; }
	float sampleDistance(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 1e30f;
	}
	float distancePDF(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&, float, float) const override
	{
		return 0;
	}
	float probabilityNotScattered(ThreadContext&, const Vec4f&, const Vec4f&, const SpectralVector&,
	                              float) const override
	{
		return 1;
	}
	void transmittance(ThreadContext&, const Vec4f&, const Vec4f&, float, const SpectralVector&,
	                   SpectralVector& out) const override
	{
		out.set(1);
	}
	void sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override
	{
		out.set(0);
	}
	float sigmaT(ThreadContext&, const Vec4f&, float) const override { return 0; }
	void sigmaT(ThreadContext&, const Vec4f&, const SpectralVector&, SpectralVector& out) const override { out.set(0); }
	// With no scattering there is no phase function to give, so callers must not dereference this.
	const PhaseFunction* getPhaseFunction() const override { return nullptr; }
};

// T must derive from Geometry. The object is constructed in place in aligned memory, as plain new
// need not suit the 16-byte alignment that the reference type asks for.
template <class T, class... Args>
AlignedRef<Geometry, 16> makeGeometry(Args&&... args)
{
	void* mem = SSE::alignedMalloc(sizeof(T), 16);
	return AlignedRef<Geometry, 16>(new(mem) T(std::forward<Args>(args)...));
}

// Returns an unowned, empty mesh; the caller should put it into an AlignedRef at once, as
// makeTriangleMesh does.
inline RayMesh* newMesh(const std::string& name)
{
	void* mem = SSE::alignedMalloc(sizeof(RayMesh), 16);
	return new(mem) RayMesh(name, false, 0, 0.0, false, 0.0, false, false, false, false, 0.0);
}

// Triangles given as 9 floats each, every vertex with the triangle's face normal; material per triangle.
inline AlignedRef<Geometry, 16> makeTriangleMesh(const std::string& name, const std::vector<std::vector<float>>& tris,
                                                 const std::vector<unsigned int>& mats = {},
                                                 unsigned int num_materials = 1)
{
	RayMesh* mesh = newMesh(name);
	AlignedRef<Geometry, 16> ref(mesh);
	// The material indices in mats refer to these entries, so they must be below num_materials.
	for(unsigned int m = 0; m < num_materials; ++m)
		mesh->addMaterialUsed("m" + std::to_string(m));
	for(size_t t = 0; t < tris.size(); ++t)
	{
		// Nine floats are read without a length check, so shorter lists are not allowed.
		const std::vector<float>& v = tris[t];
		const Vec3<float> a(v[0], v[1], v[2]), b(v[3], v[4], v[5]), c(v[6], v[7], v[8]);
		// Counter-clockwise corners face the viewer: (0,0,0), (1,0,0), (1,1,0) gives +z. A
		// triangle without area has no normal to normalise.
		const Vec3<float> n = normalise(cross(b - a, c - a));
		// Triangles share no vertices, which keeps each one flat shaded; the third triangle, for
		// instance, uses vertices 6, 7 and 8.
		const unsigned int base = (unsigned int)mesh->vertices.size();
		mesh->addVertex(a, n);
		mesh->addVertex(b, n);
		mesh->addVertex(c, n);
		const unsigned int vi[3] = {base, base + 1, base + 2};
		const unsigned int ui[3] = {0, 0, 0};
		// The list mats is either empty, meaning material 0 throughout, or has an entry for each
		// triangle.
		mesh->addTriangle(vi, ui, mats.empty() ? 0 : mats[t]);
	}
	// Finishes the mesh, so it comes after the last vertex and triangle.
	mesh->endOfModel();
	return ref;
}

// A unit square in the plane z = z0 (normal +z) as two triangles.
inline AlignedRef<Geometry, 16> makeSquare(const std::string& name, float size = 1, float z0 = 0)
{
	// One corner is at the origin of the plane, so the square spans 0 to size and is not centred.
	// Both triangles run counter-clockwise seen from +z and share the diagonal.
	return makeTriangleMesh(name, {{0, 0, z0, size, 0, z0, size, size, z0}, {0, 0, z0, size, size, z0, 0, size, z0}});
}

// A closed axis-aligned box mesh with outward normals, centre c and half-side h.
inline AlignedRef<Geometry, 16> makeBoxMesh(const std::string& name, const Vec3<float>& c, float h)
{
	std::vector<std::vector<float>> tris;
	for(int axis = 0; axis < 3; ++axis)
		for(int side = -1; side <= 1; side += 2)
		{
			// Taking the axes in cyclic order makes u cross v point along +axis: for axis 1, u is
			// z and v is x, and z cross x is y.
			const int u = (axis + 1) % 3, v = (axis + 2) % 3;
			auto corner = [&](float su, float sv)
			{
				float p[3];
				p[axis] = c[axis] + side * h;
				p[u] = c[u] + su * h;
				p[v] = c[v] + sv * h;
				return std::vector<float>{p[0], p[1], p[2]};
			};
			std::vector<float> a = corner(-1, -1), b = corner(1, -1), cc = corner(1, 1), d = corner(-1, 1);
			auto tri = [&](const std::vector<float>& p, const std::vector<float>& q, const std::vector<float>& r)
			{
				std::vector<float> t = p;
				// On the negative side the last two corners are swapped, which reverses the
				// computed normal so that it points out of the box there too.
				if(side > 0)
				{
					t.insert(t.end(), q.begin(), q.end());
					t.insert(t.end(), r.begin(), r.end());
				}
				else
				{
					t.insert(t.end(), r.begin(), r.end());
					t.insert(t.end(), q.begin(), q.end());
				}
				tris.push_back(t);
			};
			// Two triangles for each of six faces give 12 per box, a number the brute-force test
			// counts on.
			tri(a, b, cc);
			tri(a, cc, d);
		}
	return makeTriangleMesh(name, tris);
}

inline qz::Vector<TransformKeyFrame, 16> staticFrame(float x = 0, float y = 0, float z = 0,
                                                     const Quat<float>& q = Quat<float>::identity())
{
	qz::Vector<TransformKeyFrame, 16> f;
	// A single key frame at time 0, so the object does not move.
	f.push_back(TransformKeyFrame(0.0, Vec4f(x, y, z, 1), q));
	return f;
}

inline Matrix3<float> scaleMatrix(float s)
{
	return Matrix3<float>(s, 0, 0, 0, s, 0, 0, 0, s);
}

inline RendererSettings testSettings()
{
	RendererSettings s;
	s.cache_trees = false;
	return s;
}

inline Ray makeRay(const Vec4f& start, const Vec4f& dir)
{
	Ray r;
	r.start_pos = start;
	r.unit_dir = dir;
	r.min_t = 0;
	// A zero component, such as w of a direction, would give infinity, and infinity times zero is
	// NaN in a slab test; the cap gives 1e26 instead. A component of 0.5 gives 2 as usual.
	for(unsigned i = 0; i < 4; ++i)
		r.recip_unit_dir[i] = std::min(1.0f / dir[i], 1e26f);
	return r;
}

inline std::unique_ptr<Object> makeObject(const AlignedRef<Geometry, 16>& g, const Reference<Material>& m,
                                          const qz::Vector<TransformKeyFrame, 16>& frames = staticFrame(),
                                          const Matrix3<float>& lin = Matrix3<float>::identity(),
                                          const std::vector<EmitterScale>& scales = {EmitterScale()})
{
	// There is one material slot and one null IES entry, so this suits geometry that uses a single
	// material. The material is shared by reference, so a test can keep its own pointer and change
	// the answers later.
	return std::make_unique<Object>(g, frames, lin, std::vector<Reference<Material>>(1, m), scales,
	                                std::vector<const IESDatum*>(1, nullptr));
}

} // namespace world_test
