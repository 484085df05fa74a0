#pragma once

class Ray;
class ThreadContext;

// The geometry layer's view of one instance of a shape in the scene; the scene's Object implements it.
// The triangle trees and spheres ask isNonNullAtHit for every candidate hit when an object is passed to
// their queries.
class ObjectInterface
{
public:
	virtual ~ObjectInterface() {}

	// False when the material bound at the hit (distance t on sub-element element, coordinates u, v)
	// is null there, so that the ray passes through.
	virtual bool isNonNullAtHit(ThreadContext& context, const Ray& ray, double t, unsigned int element, float u,
	                            float v) const = 0;
};
