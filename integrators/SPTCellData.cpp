/*
 * Draws one disc's recorded hits into a zeroed square image, scales and converts their colours,
 * and writes a PNG.
 */
#include "integrators/SPTCellData.h"

#include "graphics/Bitmap.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/PNGDecoder.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/Exception.h"

#include <map>

namespace SmartPT
{

namespace
{
const unsigned int plot_size = 800;

unsigned int plotIndex(float f)
{
	// Truncates, so 0.5 gives 400; exactly 1, which v can reach, gives 800 and is clamped to 799.
	const unsigned int i = (unsigned int)(f * (float)plot_size);
	return i >= plot_size ? plot_size - 1 : i;
}
} // namespace

SPTCellData::SPTCellData() {}

SPTCellData::~SPTCellData() {}

void SPTCellData::plot(const std::string& path) const
{
	Image image(plot_size, plot_size);
	image.zero();
	for(const Hit& h : hits)
		image.setPixel(plotIndex(h.u), plotIndex(h.v), Colour3<float>(h.X, h.Y, h.Z));

	image.normalise();
	ColourSpaceConverter converter(0.33, 0.33);
	converter.convertFromXYZToSRGB(image);
	Bitmap bitmap;
	image.copyToBitmap(bitmap);
	try
	{
		PNGDecoder::write(bitmap, std::map<std::string, std::string>(), path);
	}
	catch(const ImFormatExcep& e)
	{
		// Callers then need to catch only one type, as SmartPathTracer::preprocess does.
		throw Tavrin::Exception(e.what());
	}
}

} // namespace SmartPT
