#pragma once

#include "geometry/AABBox.h"
#include "geometry/DistanceHitInfo.h"
#include "geometry/FullHitInfo.h"
#include "geometry/Geometry.h"
#include "geometry/HitInfo.h"
#include "geometry/ObjectInterface.h"
#include "geometry/Ray.h"
#include "geometry/RayMesh.h"
#include "geometry/TransformKeyFrame.h"
#include "geometry/TransformPath.h"
#include "materials/EmitterScale.h"
#include "materials/Material.h"
#include "materials/MaterialBinding.h"
#include "scene/ObjectExcep.h"
#include "scene/WeightedSampler.h"
#include "spectral/PolarisationVec.h"
#include "spectral/SpectralVector.h"
#include "utils/AlignedRef.h"
#include "utils/Matrix3.h"
#include "utils/Reference.h"
#include "utils/Vec2.h"
#include "utils/Vec4f.h"
#include "utils/Vector.h"

#include <cassert>
#include <cstddef>
#include <string>
#include <vector>

class AdaptiveDistribution2D;
class Camera;
class IESDatum;
class Medium;
class PrintOutput;
class RendererSettings;
class SkyModelInterface;
class ThreadContext;

namespace qz
{
class Tree;
}

// One placed and shaded thing of the scene: a geometry (shared with other objects) seen through a transform
// path and bound to one material per material index of the geometry. Answers world-space ray queries by
// moving the ray into the geometry's space, gives world-space normals, positions and texture coordinates at
// hits, routes every material question to the material bound at the hit, and, when its materials emit, holds
// the tables for sampling points on it in proportion to emitted power.
// Set-up (constructor, subdivideAndDisplace, buildGeometry, emitterBuild, setObjectIndex, setContainingMedia)
// runs on the scene-build thread; afterwards every query is const and thread-safe.
// Objects live in 16-byte aligned storage: operator new/delete use SSE::alignedMalloc/alignedFree.
// Every failure is an ObjectExcep carrying the lower module's message unchanged.
class alignas(16) Object final : public ObjectInterface
{
public:
	// Binds each material (new MaterialBinding, bindUVSets with the geometry's UV-set names).
	// emitter_scales and ies_profiles are indexed by material index (null: no profile).
	Object(const AlignedRef<Geometry, 16>& geometry, const qz::Vector<TransformKeyFrame, 16>& keyframes,
	       const Matrix3<float>& linear, const std::vector<Reference<Material>>& materials,
	       const std::vector<EmitterScale>& emitter_scales, const std::vector<const IESDatum*>& ies_profiles);
	// Shares the given bindings (used when merging objects).
	Object(const AlignedRef<Geometry, 16>& geometry, const qz::Vector<TransformKeyFrame, 16>& keyframes,
	       const Matrix3<float>& linear, const std::vector<Reference<MaterialBinding>>& bindings,
	       const std::vector<EmitterScale>& emitter_scales, const std::vector<const IESDatum*>& ies_profiles);
	~Object() override;

	Object(const Object&) = delete;
	Object& operator=(const Object&) = delete;

	static void* operator new(size_t size);
	static void operator delete(void* p);

	// Set-up.
	void buildGeometry(ThreadContext& context, const std::string& base_dir, const RendererSettings& settings,
	                   PrintOutput& print_output, bool verbose, double t0, double t1);
	void subdivideAndDisplace(ThreadContext& context, const Camera& camera, double pixel_height_at_dist_one,
	                          PrintOutput& print_output, bool verbose, double t0, double t1);
	// The largest coordinate magnitude the object reaches over its motion, as the geometry stands before
	// subdivision and displacement: the ball of the geometry's bounding radius about its origin, carried along
	// the transform path. Infinite when a coordinate is not finite.
	double farthestCoordinate() const;
	// Measures and scales the emitted power per sub-element and builds the sampling table (once).
	void emitterBuild(ThreadContext& context, double t0, double t1);
	void setContainingMedia(const std::vector<const Medium*>& media) { containing_media = media; }
	void setObjectIndex(int index) { object_index = index; }

	// ObjectInterface.
	bool isNonNullAtHit(ThreadContext& context, const Ray& ray, double t, unsigned int sub_elem_index, float u,
	                    float v) const override;
	bool hasDisplacingMaterial() const override;
	bool isMaterialDisplacing(unsigned int mat_index) const override;
	float evaluateDisplacement(ThreadContext& context, const HitInfo& hit, unsigned int mat_index,
	                           const TexCoordEvaluator& tex_coords) const override;
	qz::AABBox getWorldAABBox() const override { return world_aabb; }
	int getObjectIndex() const override { return object_index; }
	bool isEnvSphereGeometry() const override;
	float getGeometryBoundingRadius() const override;
	// Distances are world distances (the object-space direction is not normalised).
	float traceRay(const Ray& ray, float max_t, double time, ThreadContext& context, unsigned int ignore_tri,
	               HitInfo& hit_out) const override;
	bool doesFiniteRayHit(const Ray& ray, float max_t, double time, ThreadContext& context,
	                      unsigned int ignore_tri) const override;
	const qz::Tree* getWorldSpaceTree(const ObjectInterface*& null_test_object_out) const override;

	// Every hit along the ray, world distances; empty on a miss of the world box.
	void getAllHits(const Ray& ray, double time, ThreadContext& context, std::vector<DistanceHitInfo>& hits_out) const;

	// Unit world-space normals: n1 geometric, n2 = n1 turned against ray_dir, n3 shading (bump applied) on n2's
	// side.
	// Inline, so that the tracer keeps the normals in registers; the bump goes out of line.
	void getNormals(ThreadContext& context, const HitInfo& hit, double time, const Vec4f& ray_dir, Vec4f& n1_out,
	                Vec4f& n2_out, Vec4f& n3_out) const
	{
		Vec4f gn, sn;
		unsigned int mat_index;
		if(mesh)
			mesh->getInfoForHit(hit, gn, sn, mat_index);
		else
			geometry->getInfoForHit(hit, gn, sn, mat_index);
		if(!identity)
			gn = normalise(withW0(transform_path.normalToWorld(gn, time)));
		n1_out = gn;
		n2_out = dot(gn, ray_dir) > 0 ? -gn : gn;

		Vec4f n = normalise(withW0(sn));
		const MaterialBinding& binding = bindingForMatIndex(mat_index);
		if(binding.bumped)
			n = bumpedShadingNormal(context, hit, binding, n);
		if(!identity)
			n = withW0(transform_path.normalToWorld(n, time));
		n = normalise(n);
		n3_out = dot(n, n2_out) < 0 ? -n : n;
	}
	Vec4f getGeometricNormal(const HitInfo& hit, double time) const;
	Vec4f positionForHitInfo(const HitInfo& hit, double time) const;
	Vec2<float> getTexCoords(const HitInfo& hit, unsigned int uv_set) const;
	Material* getMaterialForHit(const HitInfo& hit) const
	{
		return getMaterialBindingForHit(hit).material.getPointer();
	}
	const MaterialBinding& getMaterialBindingForHit(const HitInfo& hit) const
	{
		const unsigned int i = hit.sub_elem_index;
		const unsigned int m = mesh ? mesh->getMaterialIndexForTri(i) : geometry->getMaterialIndexForTri(i);
		assert(m < material_bindings.size());
		return *material_bindings[m];
	}
	bool isNullAtHit(ThreadContext& context, const HitInfo& hit, double time) const;
	bool hasExitPortalMaterial() const;
	unsigned int getMaxNumScatterSamplesRequired() const;
	unsigned int getMaxLayerIndex() const;
	bool isCameraObject() const;
	// The last containing medium (highest precedence); null when the world gave the object none (an emitter
	// without an emission table).
	const Medium* highestPrecedenceContainingMedium() const
	{
		return containing_media.empty() ? nullptr : containing_media.back();
	}
	double totalEmittedLuminousFlux() const { return total_luminous_flux; }
	std::string debugName() const;

	// Material forwards: the material bound at the hit's material index, with its binding. Inline, so that a
	// call costs the binding lookup and the material's own virtual call.
	bool scatter(ThreadContext& context, const float* samples, unsigned int num_samples, const FullHitInfo& hit,
	             const SpectralVector& wavelengths, const Vec4f& arrival_dir, bool adjoint, bool& delta_out,
	             Vec4f& sampled_dir_out, PolarisationVec& bsdf_out, float& pdf_out) const
	{
		const MaterialBinding& b = getMaterialBindingForHit(hit.hit_info);
		return b.material->scatter(context, samples, num_samples, hit, b, wavelengths, arrival_dir, adjoint, delta_out,
		                           sampled_dir_out, bsdf_out, pdf_out);
	}
	float scatterPDF(ThreadContext& context, const FullHitInfo& hit, const Vec4f& a, const Vec4f& b, float wavelength,
	                 bool delta, bool adjoint) const
	{
		const MaterialBinding& binding = getMaterialBindingForHit(hit.hit_info);
		return binding.material->scatterPDF(context, hit, binding, a, b, wavelength, delta, adjoint);
	}
	bool scatterSingleFreq(ThreadContext& context, const float* samples, unsigned int num_samples,
	                       const FullHitInfo& hit, float wavelength, const Vec4f& arrival_dir, bool adjoint,
	                       bool& delta_out, Vec4f& sampled_dir_out) const
	{
		const MaterialBinding& b = getMaterialBindingForHit(hit.hit_info);
		return b.material->scatterSingleFreq(context, samples, num_samples, hit, b, wavelength, arrival_dir, adjoint,
		                                     delta_out, sampled_dir_out);
	}
	void evaluateBSDF(ThreadContext& context, const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
	                  const SpectralVector& wavelengths, bool delta, PolarisationVec& result) const
	{
		const MaterialBinding& binding = getMaterialBindingForHit(hit.hit_info);
		binding.material->evaluateBSDF(context, hit, binding, a, b, wavelengths, delta, result);
	}
	// evaluateBSDF with (a, b), or (b, a) when adjoint.
	void evaluateBSDFOrAdjoint(ThreadContext& context, const FullHitInfo& hit, const Vec4f& a, const Vec4f& b,
	                           const SpectralVector& wavelengths, bool delta, bool adjoint,
	                           PolarisationVec& result) const
	{
		evaluateBSDF(context, hit, adjoint ? b : a, adjoint ? a : b, wavelengths, delta, result);
	}
	float sampleEmissionProb(ThreadContext& context, const FullHitInfo& hit) const
	{
		const MaterialBinding& binding = getMaterialBindingForHit(hit.hit_info);
		return binding.material->sampleEmissionProb(context, hit, binding);
	}

	// Emission and light sampling (after emitterBuild). dir points away from the surface.
	// Zero radiance and layer 0 unless dir lies on the side of the hit's original geometric normal.
	void getEmittedSpectralRadiance(ThreadContext& context, const FullHitInfo& hit, const Vec4f& dir,
	                                const SpectralVector& wavelengths, double time, SpectralVector& radiance_out,
	                                unsigned int& layer_out) const;
	// A world-space point chosen in proportion to emitted power, its unit normal and hit record. Inline for a
	// mesh without motion, whose normals come from the per-entry table.
	Vec4f sampleSurface(ThreadContext& /*context*/, const Vec2<float>& samples, double time, Vec4f& normal_out,
	                    HitInfo& hit_out) const
	{
		float x;
		const size_t k = emission_sampler.sample(samples.x, x);
		if(emission_normals.empty())
			return sampleEntrySurface(k, Vec2<float>(x, samples.y), time, normal_out, hit_out);
		Vec4f pos;
		mesh->sampleSubElementPosition(emission_sampler.items[k], Vec2<float>(x, samples.y), pos, hit_out);
		normal_out = emission_normals[k];
		return identity ? pos : transform_path.vecToWorld(pos, time);
	}
	// Area density of sampleSurface at the point.
	double surfacePDF(const HitInfo& hit, const Vec4f& pos, double /*time*/) const
	{
		const unsigned int i = hit.sub_elem_index;
		return i < sub_elem_pdf.size() ? sub_elem_pdf[i] : computedSurfacePDF(hit, pos);
	}
	void sampleExitDirection(const Vec4f& pos, const HitInfo& hit, const Vec2<float>& samples, const Vec4f& normal,
	                         bool cone_allowed, double time, Vec4f& dir_out) const;
	// Solid-angle density of sampleExitDirection.
	double exitDirectionPDF(const Vec4f& pos, const HitInfo& hit, const Vec4f& normal, const Vec4f& dir,
	                        bool cone_allowed, double time) const;

	// Data read by the world and the integrators.
	const Geometry& getGeometry() const { return *geometry; }
	Geometry& getGeometry() { return *geometry; }
	const AlignedRef<Geometry, 16>& getGeometryRef() const { return geometry_ref; }
	const TransformPath& getTransformPath() const { return transform_path; }
	bool isIdentity() const { return identity; }
	bool isEmitter() const { return emitter; }
	bool isEmitterBuilt() const { return emitter_built; }
	bool isGeometryBuilt() const { return geometry_built; }
	const std::vector<const Medium*>& getContainingMedia() const { return containing_media; }
	const std::vector<Reference<MaterialBinding>>& getMaterialBindings() const { return material_bindings; }
	const std::vector<EmitterScale>& getEmitterScales() const { return emitter_scales; }
	const std::vector<const IESDatum*>& getIESProfiles() const { return ies_profiles; }
	// Emission tables (one entry per sub-element after emitterBuild).
	const WeightedSampler<unsigned int>& getEmissionSampler() const { return emission_sampler; }
	const std::vector<double>& getSubElementPowers() const { return sub_elem_power; }
	const std::vector<double>& getSubElementAreas() const { return sub_elem_area; }
	const std::vector<double>& getSubElementScales() const { return sub_elem_scale; }

	// Environment sampling members: cleared by the constructors; the world sets the sky model on its
	// environment-sphere object. Light sampling always goes through the emission table.
	bool use_env_sampling;
	const SkyModelInterface* sky_model;
	const AdaptiveDistribution2D* env_distribution;

	// Emission cone half-angle in radians, -1 for none; set by the world on its environment-sphere object.
	double emission_cone_angle;
	// Light-selection probability, set by the world: 0 after the material constructor, -1 after the binding one.
	double light_select_prob;

private:
	void init(const qz::Vector<TransformKeyFrame, 16>& keyframes, const Matrix3<float>& linear);
	void finishInit();
	const MaterialBinding& bindingForMatIndex(unsigned int mat_index) const { return *material_bindings[mat_index]; }
	static Vec4f withW0(const Vec4f& v) { return Vec4f(v.x, v.y, v.z, 0); }
	// sampleSurface on emission-table entry k with the rescaled samples, without the normal table.
	Vec4f sampleEntrySurface(size_t k, const Vec2<float>& samples, double time, Vec4f& normal_out,
	                         HitInfo& hit_out) const;
	// surfacePDF from the geometry's sampling density (0 for a sub-element without emission entry).
	double computedSurfacePDF(const HitInfo& hit, const Vec4f& pos) const;
	// The unit shading normal n tilted by the bump of the binding's material (n itself when the bump has no
	// slope at the hit), object space, not normalised.
	Vec4f bumpedShadingNormal(ThreadContext& context, const HitInfo& hit, const MaterialBinding& binding,
	                          const Vec4f& n) const;
	bool boxHit(const Ray& ray, float max_t, bool check_max) const;
	void objectSpaceRay(const Ray& ray, double time, bool normalise, Ray& out, float& scale_out) const;
	// The object-space ray (direction not normalised) in local.
	const Ray& localRay(const Ray& ray, double time, Ray& local) const;

	bool identity;
	qz::AABBox world_aabb;
	TransformPath transform_path;
	std::vector<const Medium*> containing_media;
	AlignedRef<Geometry, 16> geometry_ref;
	Geometry* geometry;
	const RayMesh* mesh; // the geometry when it is a mesh, else null
	// The triangle tree of a mesh geometry (null otherwise), set by buildGeometry. It clips rays to the
	// mesh's box itself, which for an identity object is the world box.
	const qz::Tree* mesh_tree;
	// Whether ray queries test the world box first: not when the mesh tree's own clip is the same test.
	bool world_box_test;
	std::vector<Reference<MaterialBinding>> material_bindings;
	bool possibly_null;
	bool geometry_built;
	bool emitter_built;
	WeightedSampler<unsigned int> emission_sampler;
	std::vector<double> sub_elem_power;
	std::vector<double> sub_elem_area;
	double total_luminous_flux;
	std::vector<EmitterScale> emitter_scales;
	std::vector<double> sub_elem_scale;
	// Per emission-table entry of a mesh without motion: the world-space unit normal that sampleSurface gives.
	std::vector<Vec4f> emission_normals;
	// Per sub-element of a mesh after emitterBuild: surfacePDF's answer.
	std::vector<double> sub_elem_pdf;
	std::vector<const IESDatum*> ies_profiles;
	bool emitter;
	int object_index;
};
