/*
 * Holds the settings for ways of generating texture coordinates as plain data, one subclass per
 * way, with no computation here. Code holding a reference to the polymorphic base has to find the
 * concrete type to reach its fields.
 */
#pragma once

#include "scene_model/TavrinMaths.h"
#include "scene_model/TavrinRotation.h"
#include "utils/Reference.h"

namespace Tavrin
{

// How a texture gets its coordinates.
class TavrinTexCoordGenerator : public RefCounted
{
public:
	virtual ~TavrinTexCoordGenerator() {}
};

// uv' = matrix * uv + translation.
class TavrinUVTexCoordGenerator final : public TavrinTexCoordGenerator
{
public:
	Reference<Tavrin::Matrix2> matrix;
	Reference<Tavrin::Vec2> translation;
};

class TavrinSphericalTexCoordGenerator final : public TavrinTexCoordGenerator
{
public:
	Reference<TavrinRotation> rotation;
};

class TavrinSphericalEnvTexCoordGenerator final : public TavrinTexCoordGenerator
{
public:
	Reference<TavrinRotation> rotation;
};

} // namespace Tavrin
