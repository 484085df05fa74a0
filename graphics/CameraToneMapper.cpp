/*
 * Scales each channel by one exposure factor, looks it up in that channel's response curve and
 * overwrites the image in place; the settings can also be written back as XML.
 */
#include "graphics/CameraToneMapper.h"

#include "graphics/Image.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>

CameraToneMapper::CameraToneMapper(double ev_adjust_, double film_iso_, const std::string& path,
                                   const std::string& scene_path_)
    : ev_adjust(ev_adjust_)
    , film_iso(film_iso_)
    , scene_path(scene_path_.empty() ? path : scene_path_)
    , response(path)
{
}

void CameraToneMapper::mapRGB(Image& img) const
{
	// An ev_adjust of 1 with film_iso 200 gives 2 * 200 / 100 = 4.
	const float exposure = (float)(std::exp2(ev_adjust) * film_iso / 100.0);
	Image::ColourType* d = img.getData();
	// Each iteration writes only its own pixel and reads the shared curves, so the threads need no
	// locking.
	const long n = (long)img.numPixels();
#pragma omp parallel for schedule(static)
	for(long i = 0; i < n; ++i)
		for(unsigned int k = 0; k < 3; ++k)
			d[i][k] = std::min(1.f, std::max(0.f, response.eval(k, d[i][k] * exposure)));
}

std::string CameraToneMapper::toXML() const
{
	return "<tonemapping><camera><ev_adjust>" + floatToString((float)ev_adjust) + "</ev_adjust><film_iso>" +
	       floatToString((float)film_iso) + "</film_iso><response_function_path>" + escapeXML(scene_path) +
	       "</response_function_path></camera></tonemapping>";
}
