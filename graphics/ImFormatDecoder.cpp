#include "graphics/ImFormatDecoder.h"

#include "graphics/BMPDecoder.h"
#include "graphics/EXRDecoder.h"
#include "graphics/FloatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/JPEGDecoder.h"
#include "graphics/PNGDecoder.h"
#include "graphics/TGADecoder.h"
#include "graphics/TIFFDecoder.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>

#include <sys/stat.h>

Reference<Map2D> ImFormatDecoder::decodeImage(const std::string& path)
{
	// The extension of the file name only: full stops in folder names do not count.
	std::string ext = std::filesystem::path(path).extension().string();
	if(!ext.empty())
		ext = ext.substr(1);
	const std::string given_ext = ext;
	ext = toLowerCase(ext);
	// Some codecs open the path themselves: a FIFO would block them, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw ImFormatExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	try
	{
		if(ext == "png")
			return PNGDecoder::decode(path);
		if(ext == "jpg" || ext == "jpeg")
			return JPEGDecoder::decode(path);
		if(ext == "tif" || ext == "tiff")
			return TIFFDecoder::decode(path);
		if(ext == "bmp")
			return BMPDecoder::decode(path);
		if(ext == "tga")
			return TGADecoder::decode(path);
		if(ext == "exr")
			return EXRDecoder::decode(path);
		if(ext == "float")
			return FloatDecoder::decode(path);
	}
	catch(const std::bad_alloc&)
	{
		throw outOfMemory(path);
	}
	catch(const std::length_error&)
	{
		throw outOfMemory(path);
	}
	throw ImFormatExcep("Unsupported image format '" + given_ext + "' of file '" + path + "'.");
}

std::vector<unsigned char> ImFormatDecoder::readEntireFile(const std::string& path, const std::string& signature,
                                                           const char* format, uint64_t max_size)
{
	std::unique_ptr<FILE, int (*)(FILE*)> f(FileUtils::openFile(path, "rb"), &std::fclose);
	if(!f)
		throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
	struct stat st;
	if(fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
		throw ImFormatExcep("Failed to open file '" + path + "' for reading.");
	// The signature and the size first: a file of another kind, or a huge one, is not read.
	std::string head(signature.size(), '\0');
	if(std::fread(head.data(), 1, head.size(), f.get()) != head.size() || head != signature)
		throw ImFormatExcep("File '" + path + "' is not a " + format + " file.");
	if((uint64_t)st.st_size > max_size)
		throw ImFormatExcep("File '" + path + "' is larger than the limit of " + std::to_string(max_size >> 20) +
		                    " MiB for " + format + " files.");
	std::vector<unsigned char> data((size_t)st.st_size);
	if(!head.empty())
		std::memcpy(data.data(), head.data(), head.size());
	if(std::fread(data.data() + head.size(), 1, data.size() - head.size(), f.get()) != data.size() - head.size())
		throw ImFormatExcep("Failed to read file '" + path + "'.");
	return data;
}

void ImFormatDecoder::checkDimensions(uint64_t width, uint64_t height, const std::string& path)
{
	// 2^28 pixels (16384 x 16384) bounds what any texture may ask for. How many pixels the file's
	// data really holds shows while it decodes: the readers allocate as they go.
	const uint64_t max_pixels = (uint64_t)1 << 28;
	const std::string dims = std::to_string(width) + " x " + std::to_string(height);
	if(width == 0 || height == 0)
		throw ImFormatExcep("Invalid image dimensions " + dims + " in '" + path + "'.");
	if(width > max_pixels || height > max_pixels || width * height > max_pixels)
		throw ImFormatExcep("Image dimensions " + dims + " in '" + path + "' are too large.");
}

ImFormatExcep ImFormatDecoder::outOfMemory(const std::string& path)
{
	return ImFormatExcep("Out of memory reading file '" + path + "'.");
}
