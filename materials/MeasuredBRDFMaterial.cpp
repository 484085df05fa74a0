/*
 * Renders a measured BRDF by converting world directions to angles in the hit's shading basis and
 * passing them on. The viewer direction supplies the incident angles and the light direction the
 * exitant ones. Evaluation, sampling and density keep this same assignment, so their results
 * describe the same pair of directions. Scattering is never reported as delta, and delta queries
 * give 0.
 */
#include "materials/MeasuredBRDFMaterial.h"

#include "geometry/FullHitInfo.h"
#include "materials/AdaptiveMeasuredBRDF.h"
#include "spectral/PolarisationVec.h"
#include "utils/ConPrint.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{

// A direction in the shading frame: theta is measured from basis column 2, phi from column 0
// towards column 1, and x, y, z are the projections on the three columns.
struct LocalAngles
{
	float theta;
	float phi;
	float x, y, z;
};

LocalAngles localAngles(const FullHitInfo& hit, const Vec4f& d)
{
	LocalAngles a;
	a.x = dot(d, hit.shading_basis.getColumn(0));
	a.y = dot(d, hit.shading_basis.getColumn(1));
	a.z = dot(d, hit.shading_basis.getColumn(2));
	// Rounding can push the dot product of two unit vectors just past 1, where acos would return
	// NaN.
	a.theta = std::acos(std::clamp(a.z, -1.f, 1.f));
	a.phi = std::atan2(a.y, a.x);
	return a;
}

// Shared by all threads that use these materials; the atomic exchange lets just the first one
// print, so the message appears once per process.
std::atomic<bool> below_plane_reported{false};

} // namespace

// The 2 is the number of samples scatterSingleFreq reads, samples[0] and samples[1]. brdf is a
// plain pointer that is not deleted here, so it must outlive the material.
MeasuredBRDFMaterial::MeasuredBRDFMaterial(const AdaptiveMeasuredBRDF* brdf_,
                                           const std::vector<TextureUnit*>& textures_)
    : Material(textures_, 2)
    , brdf(brdf_)
{
}

MeasuredBRDFMaterial::~MeasuredBRDFMaterial() {}

void MeasuredBRDFMaterial::evaluateBSDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&,
                                        const Vec4f& to_light, const Vec4f& to_viewer,
                                        const SpectralVector& wavelengths, bool delta, PolarisationVec& result) const
{
	if(delta)
	{
		result.set(0.f);
		return;
	}
	const LocalAngles in = localAngles(hit, to_viewer);
	const LocalAngles out = localAngles(hit, to_light);
	for(int i = 0; i < 8; ++i)
		result[i] = brdf->evaluate(wavelengths[i], in.theta, in.phi, out.theta, out.phi);
}

bool MeasuredBRDFMaterial::scatterSingleFreq(ThreadContext&, const float* samples, unsigned int, const FullHitInfo& hit,
                                             const MaterialBinding&, float wavelength, const Vec4f& arrival_dir, bool,
                                             bool& delta_out, Vec4f& sampled_dir_out) const
{
	delta_out = false;
	const LocalAngles r = localAngles(hit, -arrival_dir);
	// A viewer below the shading plane fails before the BRDF is asked for a sample.
	if((double)r.theta > 1.5707963267948966)
		return false;
	float theta_out, dphi;
	if(!brdf->sample(Vec2<float>(samples[0], samples[1]), wavelength, r.theta, theta_out, dphi))
		return false;
	// The sampled azimuth is relative to the viewer's, so the viewer's is added back; scatterPDF
	// reverses this by passing a.phi - b.phi. No wrapping is needed, as phi only enters a sine and
	// a cosine.
	const float phi = std::atan2(r.y, r.x) + dphi;
	const float c = std::cos(theta_out);
	const float s = std::sqrt(std::max(0.f, 1.f - c * c));
	sampled_dir_out = hit.shading_basis.getColumn(0) * (std::cos(phi) * s) +
	                  hit.shading_basis.getColumn(1) * (std::sin(phi) * s) + hit.shading_basis.getColumn(2) * c;
	// Clears w so that the result is a pure direction, whatever the basis columns hold there.
	sampled_dir_out[3] = 0.f;
	return true;
}

float MeasuredBRDFMaterial::scatterPDF(ThreadContext&, const FullHitInfo& hit, const MaterialBinding&,
                                       const Vec4f& sampled_dir, const Vec4f& reversed_arrival_dir, float wavelength,
                                       bool delta, bool) const
{
	if(delta)
		return 0.f;
	const LocalAngles b = localAngles(hit, reversed_arrival_dir);
	const LocalAngles a = localAngles(hit, sampled_dir);
	const float pd = brdf->samplingPD(wavelength, b.theta, a.theta, a.phi - b.phi);
	if(pd < 0.f)
	{
		// A viewer below the shading plane: nothing is sampled there, so the density is 0. A negative value
		// would corrupt the multiple-importance weights.
		if(!below_plane_reported.exchange(true))
			conPrint("MeasuredBRDFMaterial: density asked for a viewer below the shading plane.");
		return 0.f;
	}
	return pd;
}
