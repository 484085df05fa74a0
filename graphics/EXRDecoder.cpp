#include "graphics/EXRDecoder.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"

#include <ImfArray.h>
#include <ImfChromaticities.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTestFile.h>
#include <ImfTileDescription.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{

// Reads a zero-terminated attribute name or type of at most max_len bytes.
bool readAttrString(FILE* f, size_t max_len, std::string& out)
{
	out.clear();
	for(;;)
	{
		const int c = std::fgetc(f);
		if(c == EOF)
			return false;
		if(c == 0)
			return true;
		if(out.size() >= max_len)
			return false;
		out += (char)c;
	}
}

// The value size of the library's fixed-size attribute types; -1 for variable-size ones and
// 0 for unknown types (read as opaque bytes).
int fixedAttrSize(const std::string& type)
{
	static const struct
	{
		const char* type;
		int size;
	} table[] = {{"box2i", 16},        {"box2f", 16},      {"chromaticities", 32},
	             {"compression", 1},   {"double", 8},      {"envmap", 1},
	             {"float", 4},         {"int", 4},         {"keycode", 28},
	             {"lineOrder", 1},     {"m33f", 36},       {"m33d", 72},
	             {"m44f", 64},         {"m44d", 128},      {"rational", 8},
	             {"tiledesc", 9},      {"timecode", 8},    {"v2i", 8},
	             {"v2f", 8},           {"v2d", 16},        {"v3i", 12},
	             {"v3f", 12},          {"v3d", 24},        {"deepImageState", 1},
	             {"chlist", -1},       {"preview", -1},    {"string", -1},
	             {"stringvector", -1}, {"floatvector", -1}};
	for(const auto& e : table)
		if(type == e.type)
			return e.size;
	return 0;
}

// Bytes per pixel of a channel list already checked by variableValueOK.
uint64_t channelBytes(const unsigned char* v, size_t size)
{
	uint64_t bytes = 0;
	size_t pos = 0;
	while(pos < size && v[pos] != 0)
	{
		while(v[pos] != 0)
			++pos;
		const uint32_t type = ImFormatDecoder::readU32LE(v + pos + 1); // 0 uint, 1 half, 2 float
		bytes += type == 1 ? 2 : 4;
		pos += 1 + 16;
	}
	return bytes;
}

// Scan lines per compressed block, by compression method.
uint64_t linesPerBlock(unsigned int compression)
{
	switch(compression)
	{
	case 3: // ZIP
	case 5: // PXR24
		return 16;
	case 4: // PIZ
	case 6: // B44
	case 7: // B44A
	case 8: // DWAA
		return 32;
	case 9: // DWAB
		return 256;
	default: // NONE, RLE, ZIPS
		return 1;
	}
}

// floor or ceil (round_up) of log2(x), x >= 1.
uint64_t roundLog2(uint64_t x, bool round_up)
{
	uint64_t n = 0;
	while(((uint64_t)1 << (n + 1)) <= x)
		++n;
	return (round_up && ((uint64_t)1 << n) < x) ? n + 1 : n;
}

// Size of mipmap level l of a side of the given size.
uint64_t levelSize(uint64_t size, uint64_t l, bool round_up)
{
	const uint64_t d = (uint64_t)1 << l;
	return std::max<uint64_t>(1, round_up ? (size + d - 1) / d : size / d);
}

// Number of tiles of a tiled single-part file: over every level of its level mode (0 one level,
// 1 mipmap, 2 ripmap).
uint64_t numTiles(uint64_t w, uint64_t h, uint64_t tw, uint64_t th, unsigned int level_mode, bool round_up)
{
	const auto tilesX = [&](uint64_t lw) { return (lw + tw - 1) / tw; };
	const auto tilesY = [&](uint64_t lh) { return (lh + th - 1) / th; };
	if(level_mode == 0)
		return tilesX(w) * tilesY(h);
	uint64_t n = 0;
	if(level_mode == 1)
	{
		const uint64_t levels = roundLog2(std::max(w, h), round_up) + 1;
		for(uint64_t l = 0; l < levels; ++l)
			n += tilesX(levelSize(w, l, round_up)) * tilesY(levelSize(h, l, round_up));
		return n;
	}
	const uint64_t x_levels = roundLog2(w, round_up) + 1, y_levels = roundLog2(h, round_up) + 1;
	for(uint64_t ly = 0; ly < y_levels; ++ly)
		for(uint64_t lx = 0; lx < x_levels; ++lx)
			n += tilesX(levelSize(w, lx, round_up)) * tilesY(levelSize(h, ly, round_up));
	return n;
}

// Checks that the library will read a variable-size value in exactly its declared bytes without
// allocating more than them.
bool variableValueOK(const std::string& type, const unsigned char* v, size_t size)
{
	if(type == "chlist")
	{
		// Channels: name (at most 255 bytes) and 16 bytes each, ended by an empty name.
		size_t pos = 0;
		for(;;)
		{
			size_t n = 0;
			while(pos + n < size && v[pos + n] != 0 && n <= 255)
				++n;
			if(pos + n >= size || n > 255)
				return false;
			if(n == 0)
				return pos + 1 == size;
			pos += n + 1 + 16;
			if(pos > size)
				return false;
		}
	}
	if(type == "preview")
	{
		if(size < 8)
			return false;
		const uint64_t w = ImFormatDecoder::readU32LE(v), h = ImFormatDecoder::readU32LE(v + 4);
		return 8 + w * h * 4 == size;
	}
	if(type == "stringvector")
	{
		size_t pos = 0;
		while(pos < size)
		{
			if(size - pos < 4)
				return false;
			const int32_t len = (int32_t)ImFormatDecoder::readU32LE(v + pos);
			pos += 4;
			if(len < 0 || (size_t)len > size - pos)
				return false;
			pos += (size_t)len;
		}
		return true;
	}
	if(type == "floatvector")
		return size % 4 == 0;
	return true; // string: exactly the declared bytes
}

// Walks the header's attribute list before the library reads it: the library allocates each
// attribute at the size the file declares, reads known types at their own sizes, and sizes the
// line-offset table from the data window. Every attribute must lie inside the file with the size
// of its type, and the data window must pass checkDimensions.
void prescanHeader(const std::string& path, uint64_t file_size)
{
	std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
	if(!f)
		throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
	const auto invalid = [&]() { return ImFormatExcep("Invalid header in EXR file '" + path + "'."); };
	unsigned char magic[8];
	if(std::fread(magic, 1, 8, f.get()) != 8)
		throw ImFormatExcep("File '" + path + "' is not an OpenEXR file.");
	if(!(magic[0] == 0x76 && magic[1] == 0x2f && magic[2] == 0x31 && magic[3] == 0x01))
		throw ImFormatExcep("File '" + path + "' is not an OpenEXR file.");
	const size_t max_name = (magic[5] & 0x04) ? 255 : 31; // the long-names flag
	bool found_window = false;
	uint64_t width = 0, height = 0, pixel_bytes = 0, lines = 1, tile_pixels = 0, tile_w = 0, tile_h = 0;
	unsigned int tile_mode = 0;
	bool chromaticities = false;
	float chroma[8] = {};
	std::string name, type;
	std::vector<unsigned char> value;
	for(;;)
	{
		if(!readAttrString(f.get(), max_name, name))
			throw invalid();
		if(name.empty())
			break;
		unsigned char size_bytes[4];
		if(!readAttrString(f.get(), max_name, type) || std::fread(size_bytes, 1, 4, f.get()) != 4)
			throw invalid();
		const int32_t size = (int32_t)ImFormatDecoder::readU32LE(size_bytes);
		const long pos = std::ftell(f.get());
		if(size < 0 || pos < 0 || (uint64_t)size > file_size - (uint64_t)pos)
			throw invalid();
		const int fixed = fixedAttrSize(type);
		if(type == "idmanifest" || (fixed > 0 && size != fixed))
			throw invalid();
		value.resize((size_t)size);
		if(std::fread(value.data(), 1, value.size(), f.get()) != value.size())
			throw invalid();
		if(fixed < 0 && !variableValueOK(type, value.data(), value.size()))
			throw invalid();
		if(name == "dataWindow" && type == "box2i")
		{
			const int64_t x0 = (int32_t)ImFormatDecoder::readU32LE(&value[0]);
			const int64_t y0 = (int32_t)ImFormatDecoder::readU32LE(&value[4]);
			const int64_t x1 = (int32_t)ImFormatDecoder::readU32LE(&value[8]);
			const int64_t y1 = (int32_t)ImFormatDecoder::readU32LE(&value[12]);
			if(x1 < x0 || y1 < y0)
				throw ImFormatExcep("Invalid data window in EXR file '" + path + "'.");
			ImFormatDecoder::checkDimensions((uint64_t)(x1 - x0 + 1), (uint64_t)(y1 - y0 + 1), path);
			width = (uint64_t)(x1 - x0 + 1);
			height = (uint64_t)(y1 - y0 + 1);
			found_window = true;
		}
		else if(name == "channels" && type == "chlist")
			pixel_bytes = channelBytes(value.data(), value.size());
		else if(name == "chromaticities" && type == "chromaticities")
		{
			chromaticities = true;
			std::memcpy(chroma, value.data(), sizeof(chroma));
		}
		else if(name == "compression" && type == "compression")
			lines = linesPerBlock(value[0]);
		else if(name == "tiles" && type == "tiledesc")
		{
			tile_w = ImFormatDecoder::readU32LE(&value[0]);
			tile_h = ImFormatDecoder::readU32LE(&value[4]);
			tile_mode = value[8];
			tile_pixels = tile_w * tile_h;
		}
	}
	if(!found_window)
		throw invalid();
	// The library converts luminance and chroma with a matrix from the chromaticities, and leaks when
	// that matrix does not exist: such a header is refused here.
	if(chromaticities)
	{
		const Imf::Chromaticities c(Imath::V2f(chroma[0], chroma[1]), Imath::V2f(chroma[2], chroma[3]),
		                            Imath::V2f(chroma[4], chroma[5]), Imath::V2f(chroma[6], chroma[7]));
		try
		{
			Imf::RGBtoXYZ(c, 1);
		}
		catch(const std::exception&)
		{
			throw ImFormatExcep("Invalid chromaticities in EXR file '" + path + "'.");
		}
	}
	// The library allocates its decompression buffers for a whole block (a tile, or a group of scan
	// lines) from the header alone: they must stay within what the file could fill.
	const uint64_t block_bytes = (tile_pixels > 0 ? tile_pixels : width * lines) * pixel_bytes;
	if(block_bytes > ((uint64_t)16 << 20) + file_size * 64)
		throw ImFormatExcep("Image dimensions in EXR file '" + path + "' do not match the file size.");

	// Every block the header declares must lie inside the file, so that a cut file is refused before
	// anything is allocated for its pixels. The offset table follows the header; each block starts
	// with its coordinates (one int for scan lines, four for tiles) and its data size. A table the
	// library would rebuild (an entry that names no block) is checked the way it rebuilds it: by
	// walking the blocks one after another.
	const bool tiled = tile_pixels > 0;
	if(tiled && (tile_w == 0 || tile_h == 0 || (tile_mode & 15) > 2))
		throw invalid();
	const uint64_t num_blocks = tiled ? numTiles(width, height, tile_w, tile_h, tile_mode & 15, (tile_mode >> 4) == 1)
	                                  : (height + lines - 1) / lines;
	const long table_pos = std::ftell(f.get());
	const auto truncated = [&]() { return ImFormatExcep("File '" + path + "' is truncated."); };
	if(table_pos < 0 || num_blocks > (file_size - (uint64_t)table_pos) / 8)
		throw truncated();
	std::vector<unsigned char> table((size_t)num_blocks * 8);
	if(std::fread(table.data(), 1, table.size(), f.get()) != table.size())
		throw truncated();
	const uint64_t data_start = (uint64_t)table_pos + table.size(), block_header = tiled ? 20 : 8;
	// The end of the block at offset, or 0 when it is not wholly inside the file.
	const auto blockEnd = [&](uint64_t offset) -> uint64_t
	{
		unsigned char size_bytes[4];
		if(offset < data_start || offset > file_size || file_size - offset < block_header ||
		   std::fseek(f.get(), (long)(offset + block_header - 4), SEEK_SET) != 0 ||
		   std::fread(size_bytes, 1, 4, f.get()) != 4)
			return 0;
		const int32_t size = (int32_t)ImFormatDecoder::readU32LE(size_bytes);
		if(size < 0 || (uint64_t)size > file_size - offset - block_header)
			return 0;
		return offset + block_header + (uint64_t)size;
	};
	bool table_ok = true;
	for(uint64_t i = 0; i < num_blocks && table_ok; ++i)
		table_ok = blockEnd(ImFormatDecoder::readU32LE(&table[i * 8]) |
		                    ((uint64_t)ImFormatDecoder::readU32LE(&table[i * 8 + 4]) << 32)) != 0;
	for(uint64_t i = 0, pos = data_start; i < num_blocks && !table_ok; ++i)
		if((pos = blockEnd(pos)) == 0)
			throw truncated();
}

} // namespace

Reference<Map2D> EXRDecoder::decode(const std::string& path)
{
	std::error_code ec;
	const uintmax_t file_size = std::filesystem::file_size(path, ec);
	if(ec)
		throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
	try
	{
		bool tiled = false, deep = false, multipart = false;
		if(!Imf::isOpenExrFile(path.c_str(), tiled, deep, multipart))
			throw ImFormatExcep("File '" + path + "' is not an OpenEXR file.");
		if(deep || multipart)
			throw ImFormatExcep("Unsupported EXR file '" + path + "': deep and multi-part files are not supported.");
		prescanHeader(path, file_size);

		Imf::RgbaInputFile file(path.c_str());
		const Imath::Box2i dw = file.dataWindow();
		const int64_t w = (int64_t)dw.max.x - dw.min.x + 1;
		const int64_t h = (int64_t)dw.max.y - dw.min.y + 1;
		if(w <= 0 || h <= 0)
			throw ImFormatExcep("Invalid data window in EXR file '" + path + "'.");
		ImFormatDecoder::checkDimensions((uint64_t)w, (uint64_t)h, path);

		// Read in bands of whole blocks into a picture that grows with the rows read, so a header's
		// data window alone allocates little.
		const Imf::Header& header = file.header();
		int block = (int)linesPerBlock((unsigned int)header.compression());
		if(header.hasTileDescription())
			block = std::max(block, (int)header.tileDescription().ySize);
		const int64_t band = std::clamp<int64_t>(((int64_t)16 + block - 1) / block * block, 1, 4096);
		std::vector<Imf::Rgba> half_pixels((size_t)w * (size_t)std::min<int64_t>(band, h));
		Reference<Image> image(new Image((unsigned int)w, 0));
		// The first allocation holds what the file plausibly decodes to (32 bytes per byte, at least
		// 1 MB), so that common pictures need one allocation and no copy.
		const int64_t first_rows = (int64_t)(std::max<uint64_t>((uint64_t)file_size * 32, (uint64_t)1 << 20) /
		                                     ((uint64_t)w * sizeof(Colour3<float>)));
		for(int64_t y0 = 0; y0 < h; y0 += band)
		{
			const int64_t n = std::min(band, h - y0);
			// The frame buffer is addressed by absolute data-window coordinates.
			Imf::Rgba* base = half_pixels.data() - (ptrdiff_t)dw.min.x - (ptrdiff_t)(dw.min.y + y0) * (ptrdiff_t)w;
			file.setFrameBuffer(base, 1, (size_t)w);
			file.readPixels((int)(dw.min.y + y0), (int)(dw.min.y + y0 + n - 1));
			if(y0 + n > (int64_t)image->getHeight())
				image->resize((unsigned int)w, (unsigned int)std::min<int64_t>(
				                                   h, std::max({y0 + n, 2 * (int64_t)image->getHeight(), first_rows})));
			Colour3<float>* out = &image->getPixel(0u, (unsigned int)y0);
			for(size_t i = 0; i < (size_t)(n * w); ++i)
			{
				const Imf::Rgba& p = half_pixels[i];
				out[i] = Colour3<float>((float)p.r, (float)p.g, (float)p.b);
			}
		}
		return image;
	}
	catch(const ImFormatExcep&)
	{
		throw;
	}
	catch(const std::exception& e)
	{
		throw ImFormatExcep("Error reading EXR file '" + path + "': " + e.what());
	}
}
