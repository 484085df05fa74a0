/*
 * Spreads samples over the layers by giving SplatKernel a weight function built from blur and
 * ring.
 */
#include "graphics/MitchellNetravaliSplatter.h"

#include "graphics/MitchellNetravali.h"
#include "graphics/SplatKernel.h"
#include "utils/StringUtils.h"

MitchellNetravaliSplatter::MitchellNetravaliSplatter(float blur_, float ring_)
    : blur(blur_)
    , ring(ring_)
{
}

void MitchellNetravaliSplatter::splatSamples(const Sample* samples, size_t num_samples,
                                             std::vector<Image>& layers) const
{
	// Built once per call, so the coefficients are shared by all samples; with B = C = 1/3 the
	// unnormalised centre weight is 8/9 * 8/9.
	const MitchellNetravali<float> mn(blur, ring);
	SplatKernel::splat<5>(samples, num_samples, layers, 2.f,
	                      [&mn](float dx, float dy) { return mn.eval(dx) * mn.eval(dy); });
}

std::string MitchellNetravaliSplatter::description() const
{
	return "mn_cubic (blur=" + floatToString(blur) + ", ring=" + floatToString(ring) + ")";
}
