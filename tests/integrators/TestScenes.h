#pragma once

// Small programmatic scenes for the light-transport tests, built through the world's own build. Scene holds
// the world, settings and context; its add* calls place geometry, build() adds the camera (looking along +y,
// up +z) and builds the world. Ready-made scenes (each calls build): cornellBox, glassSphere, fogBox,
// quadLightOverPlane, sphereLightOverFloor; every one is closed or bounded so no camera ray leaves it unseen.
#include "geometry/Camera.h"
#include "geometry/RayMesh.h"
#include "geometry/RaySphere.h"
#include "geometry/RendererSettings.h"
#include "geometry/ThreadContext.h"
#include "graphics/CircularAperture.h"
#include "graphics/Image.h"
#include "graphics/MasterBuffer.h"
#include "integrators/ContributionSplat.h"
#include "integrators/PathBuilder.h"
#include "materials/BasicMedium.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/ConstantVolumeParameter.h"
#include "materials/Diffuse.h"
#include "materials/LensMaterial.h"
#include "materials/Specular.h"
#include "materials/UniformPhaseFunction.h"
#include "materials/VoidMedium.h"
#include "scene/Object.h"
#include "scene/World.h"
#include "spectral/RGBSpectrum.h"
#include "spectral/SampleServer.h"
#include "spectral/SobolSequence.h"
#include "spectral/UniformSpectrum.h"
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

// Diffuse with an RGB albedo.
inline Reference<Material> diffuseRGB(float r, float g, float b)
{
	return Reference<Material>(new Diffuse({},
	                                       Reference<SpectrumMatParameter>(new ConstantSpectrumMatParameter(
	                                           Reference<Spectrum>(new RGBSpectrum(Colour3<float>(r, g, b))))),
	                                       Reference<DisplaceMatParameter>(), Reference<DisplaceMatParameter>(),
	                                       Reference<SpectrumMatParameter>(), Reference<SpectrumMatParameter>(), 0,
	                                       false));
}

inline Reference<VolumeParameter> constantVolume(float v)
{
	return Reference<VolumeParameter>(new ConstantVolumeParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

inline Reference<VolumeParameter> rgbVolume(float r, float g, float b)
{
	return Reference<VolumeParameter>(
	    new ConstantVolumeParameter(Reference<Spectrum>(new RGBSpectrum(Colour3<float>(r, g, b)))));
}

// A non-absorbing fog of index 1.33 (a fog in water, so no light is sampled from its scattering points) with
// isotropic scattering coefficient scattering.
inline std::unique_ptr<Medium> waterFog(const Reference<VolumeParameter>& scattering)
{
	return std::make_unique<BasicMedium>("fog", 2, 1.33f, 0.0f, constantVolume(0.0f),
	                                     std::make_unique<UniformPhaseFunction>(), scattering, 0.1f);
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

	// A quad with corners a, b, c, d (counter-clockwise seen from the side it faces), two triangles.
	void addQuad(const Vec3<float>& a, const Vec3<float>& b, const Vec3<float>& c, const Vec3<float>& d,
	             const Reference<Material>& mat)
	{
		RayMesh* mesh = newAligned<RayMesh>("quad", false, 0u, 0.0, false, 10.0, false, false, false, false, 1e9);
		mesh->addMaterialUsed("default");
		for(const Vec3<float>& v : {a, b, c, d})
			mesh->addVertex(v);
		const unsigned int uv[3] = {0, 0, 0};
		const unsigned int t0[3] = {0, 1, 2};
		const unsigned int t1[3] = {0, 2, 3};
		mesh->addTriangle(t0, uv, 0);
		mesh->addTriangle(t1, uv, 0);
		mesh->endOfModel();
		insert(AlignedRef<Geometry, 16>(mesh), frameAt(Vec3<float>(0, 0, 0)), mat);
	}

	// A horizontal square light of half-size a centred at (x, y, z), facing down, radiance le.
	void addCeilingLight(float a, const Vec3<float>& c, float le)
	{
		addQuad(Vec3<float>(c.x - a, c.y - a, c.z), Vec3<float>(c.x - a, c.y + a, c.z),
		        Vec3<float>(c.x + a, c.y + a, c.z), Vec3<float>(c.x + a, c.y - a, c.z), diffuse(0.0f, le));
	}

	// A medium of index 1 (absorption sigma_a, isotropic scattering sigma_s) filling a sphere of radius r around
	// the origin, bounded by an index-matched interface.
	const Medium* fillWithMedium(float r, float sigma_a, float sigma_s)
	{
		std::unique_ptr<PhaseFunction> phase;
		if(sigma_s > 0)
			phase = std::make_unique<UniformPhaseFunction>();
		return enclose(r, std::make_unique<BasicMedium>("fog", 2, 1.0f, 0.0f, constantVolume(sigma_a), std::move(phase),
		                                                constantVolume(sigma_s), 0.1f));
	}

	// medium filling a sphere of radius r around the origin, behind a smooth transparent interface.
	const Medium* enclose(float r, std::unique_ptr<Medium> medium)
	{
		const Medium* m = medium.get();
		world->insertMedium(std::move(medium));
		addSphere(r, Vec3<float>(0, 0, 0),
		          Reference<Material>(new Specular({}, true, m, {}, {}, {}, {}, {}, 0, false)));
		return m;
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

	// Camera at pos looking along camera_forwards (+y unless set; up +z; its sensor sensor_width x sensor_height),
	// with its lens object, then the world build.
	void build(const Vec3<float>& pos = Vec3<float>(0, 0, 0))
	{
		AlignedRef<Camera, 16> cam(
		    newAligned<Camera>(frameAt(pos), Vec3<double>(0, 0, 1), camera_forwards, 0.001, 1.0, sensor_width,
		                       sensor_height, 0.05, 0.0, 0.0, false, false, 0.0, 0.0, 0.0, 0, 1.0,
		                       std::make_unique<CircularAperture>(Array2d<float>()), std::string(), 0.0, 0.0, false));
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
	// The camera's sensor (a small one narrows the view to nearly one direction), set before build.
	double sensor_width = 0.036, sensor_height = 0.024;
	Vec3<double> camera_forwards = Vec3<double>(0, 1, 0);
};

// The walls of a room [-1, 1]^3 (moved by o) as separate quads facing inwards: red left (x = -1), green right,
// the rest white; all closed, so the camera inside sees nothing else.
inline void addCornellWalls(Scene& s, const Vec3<float>& o = Vec3<float>(0, 0, 0))
{
	const Reference<Material> white = diffuseRGB(0.73f, 0.73f, 0.73f);
	const auto V = [&](float x, float y, float z) { return Vec3<float>(x, y, z) + o; };
	s.addQuad(V(-1, -1, -1), V(1, -1, -1), V(1, 1, -1), V(-1, 1, -1), white); // floor
	s.addQuad(V(-1, -1, 1), V(-1, 1, 1), V(1, 1, 1), V(1, -1, 1), white);     // ceiling
	s.addQuad(V(-1, 1, -1), V(1, 1, -1), V(1, 1, 1), V(-1, 1, 1), white);     // back
	s.addQuad(V(-1, -1, -1), V(-1, -1, 1), V(1, -1, 1), V(1, -1, -1), white); // front, behind the camera
	s.addQuad(V(-1, -1, -1), V(-1, 1, -1), V(-1, 1, 1), V(-1, -1, 1), diffuseRGB(0.63f, 0.06f, 0.05f));
	s.addQuad(V(1, -1, -1), V(1, -1, 1), V(1, 1, 1), V(1, 1, -1), diffuseRGB(0.14f, 0.45f, 0.09f));
}

// The camera position of the room scenes: near the front wall, looking at the back wall.
inline Vec3<float> roomCamera()
{
	return Vec3<float>(0, -0.9f, 0);
}

// Cornell box: the coloured room, a square ceiling light (half-size 0.25, radiance 15) and two diffuse spheres
// resting on the floor; everything, the camera too, moved by o.
inline void cornellBox(Scene& s, const Vec3<float>& o)
{
	addCornellWalls(s, o);
	s.addCeilingLight(0.25f, Vec3<float>(0, 0.2f, 0.99f) + o, 15.0f);
	s.addSphere(0.35f, Vec3<float>(-0.4f, 0.4f, -0.65f) + o, diffuse(0.8f, 0.0f));
	s.addSphere(0.3f, Vec3<float>(0.45f, 0.0f, -0.7f) + o, diffuseRGB(0.2f, 0.3f, 0.8f));
	s.build(roomCamera() + o);
}
inline void cornellBox(Scene& s)
{
	cornellBox(s, Vec3<float>(0, 0, 0));
}

// The room with a glass sphere (index 1.5; with Cauchy dispersion when dispersive) under a larger ceiling light.
inline void glassSphere(Scene& s, bool dispersive = false)
{
	addCornellWalls(s);
	s.addCeilingLight(0.4f, Vec3<float>(0, 0.2f, 0.99f), 8.0f);
	auto glass = std::make_unique<BasicMedium>("glass", 10, 1.5f, dispersive ? 0.01f : 0.0f, constantVolume(0.0f),
	                                           nullptr, constantVolume(0.0f), 0.1f);
	const Medium* m = glass.get();
	s.world->insertMedium(std::move(glass));
	s.addSphere(0.45f, Vec3<float>(0.0f, 0.3f, -0.5f),
	            Reference<Material>(new Specular({}, true, m, {}, {}, {}, {}, {}, 0, false)));
	s.build(roomCamera());
}

// Fog box: a closed box [-1, 1]^3 of grey walls (one mesh, two triangles a wall) and a ceiling light, filled with
// a fog of absorption sigma_a and isotropic scattering sigma_s.
inline void fogBox(Scene& s, float sigma_a = 0.1f, float sigma_s = 0.6f)
{
	s.addClosedBox(1.0f, diffuse(0.6f, 0.0f));
	s.addCeilingLight(0.3f, Vec3<float>(0, 0.2f, 0.99f), 12.0f);
	s.fillWithMedium(3.0f, sigma_a, sigma_s);
	s.build(roomCamera());
}

// A diffuse floor z = 0 (half-size 10, albedo rho) under a square light of half-size a at height h centred over
// the origin, facing down, radiance le. The camera looks at the floor from (0, -5, 1).
inline void quadLightOverPlane(Scene& s, float rho, float a, float h, float le)
{
	s.addFloor(10.0f, diffuse(rho, 0.0f));
	s.addCeilingLight(a, Vec3<float>(0, 0, h), le);
	s.build(Vec3<float>(0, -5, 1));
}

// A diffuse floor (albedo 0.5) 1 below the camera under an emitting sphere (radius 0.5, radiance 20) 3 above
// it and 5 ahead, out of view; all lengths times scale about the camera at the origin, so that the picture is
// the same at every scale while the floor and the light lie far from the origin at large ones.
inline void sphereLightOverFloor(Scene& s, float scale)
{
	const float h = 10.0f * scale, z = -scale;
	s.addQuad(Vec3<float>(-h, -h, z), Vec3<float>(h, -h, z), Vec3<float>(h, h, z), Vec3<float>(-h, h, z),
	          diffuse(0.5f, 0.0f));
	s.addSphere(0.5f * scale, Vec3<float>(0, 5 * scale, 2 * scale), diffuse(0.0f, 20.0f));
	s.build();
}

// Irradiance at p on a surface of normal n from a Lambertian polygon of unit radiance (corners in order):
// (1/2) sum of the edge angles, each times the cosine between n and the edge's plane normal.
inline double polygonIrradiance(const std::vector<Vec3<double>>& corners, const Vec3<double>& p, const Vec3<double>& n)
{
	double sum = 0;
	for(size_t i = 0; i < corners.size(); ++i)
	{
		const Vec3<double> a = normalise(corners[i] - p), b = normalise(corners[(i + 1) % corners.size()] - p);
		const Vec3<double> c = cross(a, b);
		const double len = c.length();
		if(len > 0)
			sum += std::atan2(len, dot(a, b)) * dot(c, n) / len;
	}
	return 0.5 * std::fabs(sum);
}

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
