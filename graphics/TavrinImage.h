#pragma once

#include "graphics/Image.h"

#include <cstdint>
#include <string>
#include <vector>

// The resumable render image ("tvi"): the film's layers with their names and the render's
// sample count, render time and seed. Little-endian throughout:
//   a 5032-byte header (magic "TVI\0", version 1, header size, layer count L, layer width W and
//   height H, super-sample factor, seed, sample count, render time, name-table length N, zeros),
//   then N bytes of layer names (each a u32 byte length and UTF-8 bytes),
//   then L x W x H pixels of X, Y, Z float32, layer after layer, row 0 first.
// Pixel floats are copied bit-exactly. Every failure throws TavrinImageExcep; a file whose sizes
// do not match its length is refused before anything is allocated, and so is a header whose film is empty,
// whose sample count is not above 0 or beyond 2^24 per film pixel (NaN and infinities included), or whose
// render time is negative or not finite (the message names the file and the field).
class TavrinImage
{
public:
	struct Header
	{
		uint32_t magic = 0;
		uint32_t format_version = 0;
		uint32_t header_size = 0;
		uint32_t num_layers = 0;
		uint32_t width = 0;
		uint32_t height = 0;
		int32_t super_sample_factor = 0;
		uint32_t seed = 0;
		double num_samples = 0;
		double render_time = 0; // seconds
		uint32_t name_table_length = 0;
	};

	static const uint32_t MAGIC = 0x00495654;
	static const uint32_t FORMAT_VERSION = 1;
	static const uint32_t HEADER_SIZE = 5032;

	TavrinImage();

	// Sizes layers and layer_names as stored and fills them; header then holds the file's fields.
	void read(const std::string& path, std::vector<Image>& layers, std::vector<std::string>& layer_names);
	// The header of a file that read() would take, checked as read() checks it, without reading the pixels.
	static Header readHeader(const std::string& path);

	// All layers must have the first layer's size. Missing names are written as "", extra ones ignored.
	static void write(const std::vector<Image>& layers, const std::vector<std::string>& layer_names, double num_samples,
	                  int super_sample_factor, const std::string& path, double render_time, uint32_t seed);

	Header header;
};
