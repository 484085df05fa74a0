#pragma once

class HitInfo;
class Material;
class Object;
class Ray;
class TexCoordEvaluator;
class ThreadContext;
class Vec4f;

// What an exit portal needs of its world: the background material and the environment-sphere object, to
// look the environment up in a direction. The scene's World implements it.
class ExitPortalEnvironment
{
public:
	virtual ~ExitPortalEnvironment() {}

	virtual const Material* getBackgroundMaterial() const = 0;
	// Null when the world has no environment-sphere object.
	virtual const Object* getEnvSphereObject() const = 0;
	// The environment sphere's texture coordinates (its geometry); null without the object.
	virtual const TexCoordEvaluator* getEnvSphereTexCoords() const = 0;
	// Object::traceRay on the environment-sphere object: distance, or -1 on a miss.
	virtual float traceEnvSphere(const Ray& ray, float max_dist, double time, ThreadContext& context,
	                             HitInfo& hit_out) const = 0;
	// Object::getNormals on the environment-sphere object: geometric, turned against the ray, shading.
	virtual void envSphereNormals(ThreadContext& context, const HitInfo& hit, double time, const Vec4f& ray_dir,
	                              Vec4f& n1_out, Vec4f& n2_out, Vec4f& n3_out) const = 0;
};
