/*
 * Turns picture samples into remapped values, with a table replacing std::pow at lookup time. The
 * constructor settles the exponent first and then builds the table that applyEquation
 * interpolates. Colour lookups from a hit pass through the generator before sampling.
 */
#include "materials/TextureUnit.h"

#include "geometry/FullHitInfo.h"
#include "geometry/TexCoordEvaluator.h"
#include "utils/PrintOutput.h"

#include <cmath>

TextureUnit::TextureUnit(const Reference<Map2D>& map_, float a_, float b_, float c_, const std::string& uv_set_,
                         float exponent_, std::unique_ptr<TexCoordGenerator> generator_, PrintOutput& print_output)
    : map(map_)
    , a(a_)
    , b(b_)
    , c(c_)
    , exponent(exponent_)
    , uv_set(uv_set_)
    , generator(std::move(generator_))
{
	// The table path clamps v >= 1 to w = 1, which would flatten the bright range of such a map.
	if(!map->takesOnlyUnitIntervalValues() && exponent != 1.0f)
	{
		exponent = 1.0f;
		print_output.print(
		    "WARNING: High dynamic range textures must have gamma (exponent) = 1, forcing exponent to 1");
	}
	buildPowLookupTable(exponent);
}

TextureUnit::~TextureUnit() {}

void TextureUnit::buildPowLookupTable(float exponent_)
{
	exponent_table[0] = (float)std::pow(0.0, (double)exponent_);
	for(int i = 1; i < 256; ++i)
		exponent_table[i] = (float)std::pow((double)((float)i * 0.00390625f), (double)exponent_);
	// Serves as upper neighbour for k = 255, so interpolation just below 1 stays inside the table.
	exponent_table[256] = 1.0f;
}

float TextureUnit::applyEquation(float v) const
{
	if(exponent == 1.0f)
		return a * v * v + b * v + c;
	// With exponent 2, v = 0.501953125 gives x = 128.5, k = 128 and w halfway between 0.25 and
	// 0.2539.
	const float x = v * 256.0f;
	float w;
	if(!(x > -1.0f)) // truncation gives k < 0 (also for NaN)
		w = 0;
	else if(x >= 256.0f)
		w = 1;
	else
	{
		const int k = (int)x;
		const float f = x - (float)k;
		w = (1 - f) * exponent_table[k] + f * exponent_table[k + 1];
	}
	return a * w * w + b * w + c;
}

Colour3<float> TextureUnit::evalColour3(const FullHitInfo& hit, int uv_set_index) const
{
	const Vec2<float> uv =
	    hit.tex_coords ? hit.tex_coords->getTexCoords(hit.hit_info, (unsigned int)uv_set_index) : Vec2<float>(0, 0);
	const Vec3<double> pos(hit.hitpos.x, hit.hitpos.y, hit.hitpos.z);
	return evalColour3(generator->genTexCoords(pos, uv));
}
