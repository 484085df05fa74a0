#pragma once

class MLTPathTracer;
class Ray;
class ThreadContext;
class World;

// Estimates the radiance arriving along one ray at one wavelength by averaging unidirectional path
// estimates until their relative standard error falls below target (after at least 11), or n are taken.
// A diagnostic tool.
class RayRadianceEvaluator
{
public:
	float evaluate(World& world, ThreadContext& context, MLTPathTracer& builder, float wavelength, const Ray& ray,
	               double time, double target, unsigned int n);
};
