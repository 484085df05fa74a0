#pragma once

#include "geometry/RendererSettings.h"
#include "graphics/Image.h"
#include "utils/Vec3.h"

#include <string>
#include <vector>

class PrintOutput;

// The steps shared by tone mapping and the un-tone-mapped EXR: weighting and summing the film's
// layers, the foreground alpha, the downsize to the picture, and the EXR write.
namespace FilmPipeline
{

// Entry i: scale times the gain of layer control i; layers without a control get the plain scale.
void fillLayerGains(const RendererSettings& settings, size_t num_layers, double scale,
                    std::vector<Vec3<float>>& layer_gains);

// summed (resized to the layers' size) = sum over the layers of layer * gain, per component, in
// layer order. At least one layer.
void sumBuffers(const std::vector<Vec3<float>>& layer_gains, const std::vector<Image>& layers, Image& summed);

// Negative and NaN components to 0, then every component to X / (X + Y) (0 when X + Y is 0).
void foregroundAlpha(Image& image);

// The buffer to the picture, (w - 2m) / s by (h - 2m) / s: the margin cut off when s < 2, else the
// downsize filter with each channel clamped to [0, max_value].
void downsize(const RendererSettings& settings, float max_value, const Image& summed, Image& out);

// Writes the image as a 32-bit float EXR through its temporary file (TempFileWrite), then prints "\tDone.";
// a failure throws TavrinDriverExcep with the message.
void writeEXR(const Image& image, const std::string& path, PrintOutput& out);

} // namespace FilmPipeline
