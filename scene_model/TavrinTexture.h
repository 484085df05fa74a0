#pragma once

#include "scene_model/TavrinTexCoordGenerator.h"
#include "utils/Reference.h"

#include <string>

namespace Tavrin
{

// A texture of a material: the picture at path, read through the UV set named uv_set.
// a, b, c and exponent shape the texel values; the render materials define their use.
class TavrinTexture final : public RefCounted
{
public:
	std::string path;
	double a = 0;
	double b = 1;
	double c = 0;
	std::string uv_set;
	double exponent = 1;
	Reference<TavrinTexCoordGenerator> tex_coord_generation;
};

} // namespace Tavrin
