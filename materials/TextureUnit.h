#pragma once

#include "graphics/Map2D.h"
#include "materials/TexCoordGenerator.h"
#include "utils/Colour3.h"
#include "utils/Reference.h"
#include "utils/Vec2.h"

#include <memory>
#include <string>

class FullHitInfo;
class PrintOutput;

// One texture of a material: a picture, the remap a*w^2 + b*w + c of its values w = v^exponent (exponent 1
// disables the power; other exponents read a 257-entry table, so values are expected in [0, 1]), the name of
// the UV set it reads, and its coordinate generator. Fixed after construction, read by all render threads.
class TextureUnit
{
public:
	// A high-dynamic-range map forces the exponent to 1, printing a warning through print_output.
	TextureUnit(const Reference<Map2D>& map, float a, float b, float c, const std::string& uv_set, float exponent,
	            std::unique_ptr<TexCoordGenerator> generator, PrintOutput& print_output);
	~TextureUnit();

	TextureUnit(const TextureUnit&) = delete;
	TextureUnit& operator=(const TextureUnit&) = delete;

	float evalScalar(const Vec2<float>& uv) const { return applyEquation(map->scalarSampleTiled(uv.x, uv.y)); }
	Colour3<float> evalColour3(const Vec2<float>& uv) const
	{
		const Colour3<float> c = map->vec3SampleTiled(uv.x, uv.y);
		return Colour3<float>(applyEquation(c.r), applyEquation(c.g), applyEquation(c.b));
	}
	// UV set uv_set of the hit's geometry through the generator (with the hit position); (0, 0) UV without a
	// texture-coordinate source.
	Colour3<float> evalColour3(const FullHitInfo& hit, int uv_set) const;

	float applyEquation(float v) const;
	void buildPowLookupTable(float exponent);

	const Reference<Map2D>& getMap() const { return map; }
	const std::string& getUVSetName() const { return uv_set; }
	const TexCoordGenerator& getGenerator() const { return *generator; }
	float getExponent() const { return exponent; }

private:
	Reference<Map2D> map;
	float a, b, c;
	float exponent;
	std::string uv_set;
	float exponent_table[257];
	std::unique_ptr<TexCoordGenerator> generator;
};
