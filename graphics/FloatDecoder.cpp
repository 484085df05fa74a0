/*
 * Reads a headerless file whole, infers the square's side from the byte count and copies the
 * values bit for bit into an Image.
 */
#include "graphics/FloatDecoder.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

Reference<Map2D> FloatDecoder::decode(const std::string& path)
{
	// A raw float file may hold as many pixels as any picture: 2^28 of 12 bytes.
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path, "", "raw float", (uint64_t)12 << 28);
	const uint64_t n = file.size() / 12;
	// The rounded root is checked by squaring it in integers: 48 bytes give n = 4 and side 2,
	// while 36 bytes give n = 3, whose side 2 squares to 4 and is refused.
	uint64_t side = (uint64_t)std::llround(std::sqrt((double)n));
	if(file.size() % 12 != 0 || n == 0 || side * side != n)
		throw ImFormatExcep("Invalid raw float file size in '" + path + "'.");
	ImFormatDecoder::checkDimensions(side, side, path);

	Reference<Image> image(new Image((unsigned int)side, (unsigned int)side));
	float* out = (float*)image->getData();
	for(uint64_t i = 0; i < n * 3; ++i)
	{
		const uint32_t bits = ImFormatDecoder::readU32LE(&file[i * 4]);
		std::memcpy(&out[i], &bits, 4);
	}
	return image;
}
