#pragma once

class Image;
class FFTPlan;

// Convolution of pictures through the FFT.
class ImageFilter
{
public:
	// Convolves each channel of in with the same channel of filter, the filter centred on its pixel
	// (w / 2, h / 2): out(x, y) = sum of in(x', y') * filter(x - x' + w / 2, y - y' + h / 2).
	// out gets in's size. The pictures are zero-padded so nothing wraps around; plan's buffers are
	// reused while the padded size stays. Throws Tavrin::Exception "Failed to allocate buffer.".
	static void convolveImage(const Image& in, const Image& filter, Image& out, FFTPlan& plan);
};
