#include "graphics/TIFFDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{

// Per-file handlers: the first error message is kept for the exception; warnings are dropped.
struct TiffMessages
{
	std::string first_error;
};

int tiffError(TIFF*, void* user_data, const char* module, const char* fmt, va_list ap)
{
	TiffMessages* m = (TiffMessages*)user_data;
	if(m->first_error.empty())
	{
		char buf[512];
		std::vsnprintf(buf, sizeof(buf), fmt, ap);
		m->first_error = (module ? std::string(module) + ": " : std::string()) + buf;
	}
	return 1; // handled: the global handler is not called
}

int tiffWarning(TIFF*, void*, const char*, const char*, va_list)
{
	return 1;
}

} // namespace

Reference<Map2D> TIFFDecoder::decode(const std::string& path)
{
	std::error_code ec;
	const uintmax_t file_size = std::filesystem::file_size(path, ec);
	if(ec)
		throw ImFormatExcep("Failed to open file '" + path + "' for reading.");

	TiffMessages messages;
	std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree);
	if(!opts)
		throw ImFormatExcep("Failed to create TIFF reader.");
	TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), tiffError, &messages);
	TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), tiffWarning, &messages);
	// No single allocation inside libtiff may exceed 256 MB.
	TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), (tmsize_t)256 << 20);

	std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpenExt(path.c_str(), "r", opts.get()), &TIFFClose);
	const auto fail = [&](const std::string& what) -> ImFormatExcep
	{
		return ImFormatExcep("Error reading TIFF file '" + path +
		                     "': " + (messages.first_error.empty() ? what : messages.first_error));
	};
	if(!tif)
		throw fail("not a readable TIFF file");

	uint32_t w = 0, h = 0;
	if(!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h))
		throw fail("missing image size");
	ImFormatDecoder::checkDimensions(w, h, file_size, path);
	// Uncompressed samples must all be in the file.
	uint16_t compression = COMPRESSION_NONE, spp = 1, bps = 1;
	TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
	TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
	TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
	if(compression == COMPRESSION_NONE && ((uint64_t)w * spp * bps / 8) * h > file_size)
		throw ImFormatExcep("File '" + path + "' is truncated.");
	char emsg[1024] = "";
	if(!TIFFRGBAImageOK(tif.get(), emsg))
		throw ImFormatExcep("Unsupported TIFF format in '" + path + "': " + emsg);

	std::vector<uint32_t> raster((size_t)w * h);
	if(!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1) ||
	   !messages.first_error.empty())
		throw fail("failed to read the image data");

	Bitmap bitmap(w, h, 3, nullptr);
	unsigned char* d = bitmap.getData();
	for(size_t i = 0; i < raster.size(); ++i)
	{
		d[i * 3 + 0] = (unsigned char)TIFFGetR(raster[i]);
		d[i * 3 + 1] = (unsigned char)TIFFGetG(raster[i]);
		d[i * 3 + 2] = (unsigned char)TIFFGetB(raster[i]);
	}
	return Reference<Map2D>(new ByteTexture(bitmap));
}
