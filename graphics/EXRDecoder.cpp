#include "graphics/EXRDecoder.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"

#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTestFile.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

namespace
{

// Reads a zero-terminated attribute name or type of at most 255 bytes; false at the end of the file.
bool readAttrString(FILE* f, std::string& out)
{
	out.clear();
	for(;;)
	{
		const int c = std::fgetc(f);
		if(c == EOF)
			return false;
		if(c == 0)
			return true;
		if(out.size() >= 255)
			return false;
		out += (char)c;
	}
}

// Walks the header's attribute list before the library reads it: the library allocates each
// attribute, and the line-offset table from the data window, at the sizes the file declares.
// Every attribute must lie inside the file and the data window must pass checkDimensions.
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
	bool found_window = false;
	std::string name, type;
	for(;;)
	{
		if(!readAttrString(f.get(), name))
			throw invalid();
		if(name.empty())
			break;
		unsigned char size_bytes[4];
		if(!readAttrString(f.get(), type) || std::fread(size_bytes, 1, 4, f.get()) != 4)
			throw invalid();
		const int32_t size = (int32_t)ImFormatDecoder::readU32LE(size_bytes);
		const long pos = std::ftell(f.get());
		if(size < 0 || pos < 0 || (uint64_t)size > file_size - (uint64_t)pos)
			throw invalid();
		if(name == "dataWindow" && type == "box2i" && size == 16)
		{
			unsigned char box[16];
			if(std::fread(box, 1, 16, f.get()) != 16)
				throw invalid();
			const int64_t x0 = (int32_t)ImFormatDecoder::readU32LE(box),
			              y0 = (int32_t)ImFormatDecoder::readU32LE(box + 4);
			const int64_t x1 = (int32_t)ImFormatDecoder::readU32LE(box + 8),
			              y1 = (int32_t)ImFormatDecoder::readU32LE(box + 12);
			if(x1 < x0 || y1 < y0)
				throw ImFormatExcep("Invalid data window in EXR file '" + path + "'.");
			ImFormatDecoder::checkDimensions((uint64_t)(x1 - x0 + 1), (uint64_t)(y1 - y0 + 1), file_size, path);
			found_window = true;
		}
		else if(std::fseek(f.get(), size, SEEK_CUR) != 0)
			throw invalid();
	}
	if(!found_window)
		throw invalid();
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
		ImFormatDecoder::checkDimensions((uint64_t)w, (uint64_t)h, file_size, path);

		std::vector<Imf::Rgba> half_pixels((size_t)w * (size_t)h);
		// The frame buffer is addressed by absolute data-window coordinates.
		Imf::Rgba* base = half_pixels.data() - (ptrdiff_t)dw.min.x - (ptrdiff_t)dw.min.y * (ptrdiff_t)w;
		file.setFrameBuffer(base, 1, (size_t)w);
		file.readPixels(dw.min.y, dw.max.y);

		Reference<Image> image(new Image((unsigned int)w, (unsigned int)h));
		for(size_t i = 0; i < half_pixels.size(); ++i)
		{
			const Imf::Rgba& p = half_pixels[i];
			image->getPixel(i) = Colour3<float>((float)p.r, (float)p.g, (float)p.b);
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
