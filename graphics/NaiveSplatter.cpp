#include "graphics/NaiveSplatter.h"

#include "graphics/Image.h"
#include "graphics/Sample.h"

void NaiveSplatter::splatSamples(const Sample* samples, size_t num_samples, std::vector<Image>& layers) const
{
	for(size_t s = 0; s < num_samples; ++s)
	{
		const Sample& smp = samples[s];
		if(smp.layer >= layers.size())
			continue;
		Image& img = layers[smp.layer];
		const float px = smp.x * (float)img.getWidth();
		const float py = smp.y * (float)img.getHeight();
		// Also rejects NaN.
		if(!(px >= 0.f && px < (float)img.getWidth() && py >= 0.f && py < (float)img.getHeight()))
			continue;
		Image::ColourType& c = img.getPixel((unsigned int)px, (unsigned int)py);
		c.r += smp.X;
		c.g += smp.Y;
		c.b += smp.Z;
	}
}

std::string NaiveSplatter::description() const
{
	return "box: nearest pixel";
}
