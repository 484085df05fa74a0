#include "graphics/EXRDecoder.h"

#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"

#include <ImfArray.h>
#include <ImfHeader.h>
#include <ImfRgbaFile.h>
#include <ImfTestFile.h>

#include <exception>
#include <filesystem>
#include <vector>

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
