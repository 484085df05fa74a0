#include "qt/Histogram.h"

#include <QImage>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace
{
const int width = 1920, height = 1200;

std::vector<unsigned char> picture()
{
	std::vector<unsigned char> rgb((size_t)width * height * 3);
	uint32_t state = 12345;
	for(unsigned char& b : rgb)
	{
		state = state * 1664525u + 1013904223u;
		b = (unsigned char)(state >> 24);
	}
	return rgb;
}

// The histogram of a 1920 x 1200 picture, as the pump recomputes it for every new picture.
void BM_Histogram1920x1200(benchmark::State& state)
{
	const std::vector<unsigned char> rgb = picture();
	Histogram h(150);
	for(auto _ : state)
	{
		h.update(rgb.data(), (unsigned int)rgb.size());
		benchmark::DoNotOptimize(h.image.constBits());
	}
	state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_Histogram1920x1200)->Unit(benchmark::kMillisecond);

// Filling a 1920 x 1200 RGB QImage from the 8-bit buffer, scan line by scan line.
void BM_FillQImage1920x1200(benchmark::State& state)
{
	const std::vector<unsigned char> rgb = picture();
	QImage image(width, height, QImage::Format_RGB888);
	for(auto _ : state)
	{
		for(int y = 0; y < height; ++y)
			std::copy_n(rgb.data() + (size_t)y * width * 3, width * 3, image.scanLine(y));
		benchmark::DoNotOptimize(image.constBits());
	}
	state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_FillQImage1920x1200)->Unit(benchmark::kMillisecond);
} // namespace
