#pragma once

// Small programmatic scenes for the light-transport tests: a closed box of diffuse emitting walls around the
// camera, with optional extra spheres. Built through the world's own build.
#include "geometry/Camera.h"
#include "geometry/RayMesh.h"
#include "geometry/RaySphere.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "graphics/CircularAperture.h"
#include "integrators/ContributionSplat.h"
#include "integrators/PathBuilder.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/LensMaterial.h"
#include "materials/VoidMedium.h"
#include "materials/spectral/SampleServer.h"
#include "materials/spectral/SobolSequence.h"
#include "materials/spectral/UniformSpectrum.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"
#include "utils/SSE.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace testscenes
{

template <class T, class... Args>
T* newAligned(Args&&... args)
{
	void* mem = SSE::alignedMalloc(sizeof(T), 16);
	return new(mem) T(std::forward<Args>(args)...);
}

class SilentOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

inline Reference<SpectrumMatParameter> constantSpectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

// Diffuse with albedo rho (none when 0) and uniform emitted radiance le (none when 0).
inline Reference<Material> diffuse(float rho, float le)
{
	return Reference<Material>(new Diffuse(
	    {}, rho > 0 ? constantSpectrum(rho) : Reference<SpectrumMatParameter>(), Reference<DisplaceMatParameter>(),
	    Reference<DisplaceMatParameter>(), le > 0 ? constantSpectrum(1.0f) : Reference<SpectrumMatParameter>(),
	    le > 0 ? constantSpectrum(le) : Reference<SpectrumMatParameter>(), 0, false));
}

inline qz::Vector<TransformKeyFrame, 16> frameAt(const Vec3<float>& p)
{
	qz::Vector<TransformKeyFrame, 16> f;
	f.push_back(TransformKeyFrame(0.0, Vec4f(p.x, p.y, p.z, 1), Quat<float>::identity()));
	return f;
}

struct Scene
{
	Scene()
	    : world(std::make_unique<World>())
	{
		settings.max_depth = 10000;
	}

	// A closed cube of half-size h centred on the origin, faces wound to face inwards (two triangles each).
	void addClosedBox(float h, const Reference<Material>& mat)
	{
		RayMesh* mesh = newAligned<RayMesh>("box", false, 0u, 0.0, false, 10.0, false, false, false, false, 1e9);
		mesh->addMaterialUsed("default");
		for(int i = 0; i < 8; ++i)
			mesh->addVertex(Vec3<float>((i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h));
		// Faces as corner quadruples (counter-clockwise seen from inside).
		const unsigned int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
		                                  {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
		const unsigned int uv[3] = {0, 0, 0};
		for(const auto& q : quads)
		{
			const unsigned int t0[3] = {q[0], q[1], q[2]};
			const unsigned int t1[3] = {q[0], q[2], q[3]};
			mesh->addTriangle(t0, uv, 0);
			mesh->addTriangle(t1, uv, 0);
		}
		mesh->endOfModel();
		insert(AlignedRef<Geometry, 16>(mesh), frameAt(Vec3<float>(0, 0, 0)), mat);
	}

	// A square of half-size h in the plane z = 0, facing +z.
	void addFloor(float h, const Reference<Material>& mat)
	{
		RayMesh* mesh = newAligned<RayMesh>("floor", false, 0u, 0.0, false, 10.0, false, false, false, false, 1e9);
		mesh->addMaterialUsed("default");
		mesh->addVertex(Vec3<float>(-h, -h, 0));
		mesh->addVertex(Vec3<float>(h, -h, 0));
		mesh->addVertex(Vec3<float>(h, h, 0));
		mesh->addVertex(Vec3<float>(-h, h, 0));
		const unsigned int uv[3] = {0, 0, 0};
		const unsigned int t0[3] = {0, 1, 2};
		const unsigned int t1[3] = {0, 2, 3};
		mesh->addTriangle(t0, uv, 0);
		mesh->addTriangle(t1, uv, 0);
		mesh->endOfModel();
		insert(AlignedRef<Geometry, 16>(mesh), frameAt(Vec3<float>(0, 0, 0)), mat);
	}

	void addSphere(float r, const Vec3<float>& centre, const Reference<Material>& mat)
	{
		insert(AlignedRef<Geometry, 16>(newAligned<RaySphere>((double)r)), frameAt(centre), mat);
	}

	void insert(const AlignedRef<Geometry, 16>& g, const qz::Vector<TransformKeyFrame, 16>& frames,
	            const Reference<Material>& mat)
	{
		world->insertObject(
		    std::make_unique<Object>(g, frames, Matrix3<float>::identity(), std::vector<Reference<Material>>{mat},
		                             std::vector<EmitterScale>(1), std::vector<const IESDatum*>{nullptr}));
	}

	// Camera at pos looking along +y, with its lens object, then the world build.
	void build(const Vec3<float>& pos = Vec3<float>(0, 0, 0))
	{
		AlignedRef<Camera, 16> cam(newAligned<Camera>(frameAt(pos), Vec3<double>(0, 0, 1), Vec3<double>(0, 1, 0), 0.001,
		                                              1.0, 0.036, 0.024, 0.05, 0.0, 0.0, false, false, 0.0, 0.0, 0.0, 0,
		                                              1.0, std::make_unique<CircularAperture>(Array2d<float>()),
		                                              std::string(), 0.0, 0.0, false));
		world->setCamera(cam);
		lens = Reference<Material>(new LensMaterial(world->default_medium));
		world->insertCameraObject(
		    std::make_unique<Object>(AlignedRef<Geometry, 16>(cam.getPointer()), frameAt(pos),
		                             Matrix3<float>::identity(), std::vector<Reference<Material>>{lens},
		                             std::vector<EmitterScale>(1), std::vector<const IESDatum*>{nullptr}));
		SilentOutput out;
		world->build(context, settings.bidirectional, "", false, 100, settings, out, 0.0, 1.0);
	}

	ThreadContext context;
	RendererSettings settings;
	std::unique_ptr<World> world;
	Reference<Material> lens;
};

// Mean of Y (and its standard error) over n paths of builder, from a Sobol sequence.
struct Estimate
{
	double mean;
	double se;
	unsigned int num_with_splats;
};

inline Estimate meanY(PathBuilder& builder, MTwister& rng, unsigned int n, bool interleaved)
{
	SobolSequence sobol(0xFFFFFFFFu, 32, rng);
	SampleServer server;
	std::vector<ContributionSplat> splats;
	double sum = 0, sum2 = 0;
	unsigned int with = 0;
	for(unsigned int i = 0; i < n; ++i)
	{
		sobol.initSamples(server, interleaved, 0);
		double y = 0;
		if(builder.buildPathForSamples(server, splats))
		{
			++with;
			for(const ContributionSplat& s : splats)
				y += s.Y;
		}
		sum += y;
		sum2 += y * y;
	}
	const double mean = sum / n;
	const double var = std::max(0.0, sum2 / n - mean * mean);
	return Estimate{mean, std::sqrt(var / n), with};
}

} // namespace testscenes
