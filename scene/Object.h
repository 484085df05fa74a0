#pragma once

class Ray;
class ThreadContext;

// One instance of a shape in the scene. The geometry code sees only this much of it: the triangle
// trees and spheres ask isNonNullAtHit for every candidate hit when an Object is passed to their queries.
class Object
{
public:
	virtual ~Object() {}

	// False when the material bound at the hit (distance t on sub-element element, coordinates u, v)
	// is null there, so that the ray passes through.
	virtual bool isNonNullAtHit(ThreadContext& context, const Ray& ray, double t, unsigned int element, float u,
	                            float v) const = 0;
};
