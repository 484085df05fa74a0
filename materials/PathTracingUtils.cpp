#include "materials/PathTracingUtils.h"

void PathTracingUtils::sampleWavelengths(const Vec2<float>& u, SpectralVector& wavelengths)
{
	static const float starts[7] = {400.0f,      442.857147f, 485.714294f, 528.571411f,
	                                571.428589f, 614.285706f, 657.142822f};
	const float x = 42.8571434f * u.y;
	for(int k = 0; k < 7; ++k)
		wavelengths[k] = starts[k] + x;
	wavelengths[7] = 400.0f + 300.0f * u.x;
}
