// The sky material: radiance by the hit direction (environment sphere) or the reversed ray direction, light
// layers of sun and sky, pass-through scattering; it owns and destroys its sky model.
#include "geometry/EnvSphereGeometry.h"
#include "geometry/FullHitInfo.h"
#include "geometry/SkyLight.h"
#include "geometry/ThreadContext.h"
#include "geometry/shading/SkyMaterial.h"
#include "materials/MaterialBinding.h"
#include "spectral/SpectralVector.h"
#include "spectral/SpectrumGraph.h"
#include "utils/PrintOutput.h"
#include "utils/Reference.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

class NullOutput : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// Counts destructions, so that the material's ownership shows.
class CountingSky : public SkyModelInterface
{
public:
	// The counter is held by reference, so the caller's int must outlive the sky model; the
	// destructor writes to it.
	explicit CountingSky(int& destroyed_)
	    : destroyed(destroyed_)
	{
	}
	~CountingSky() override { ++destroyed; }
	void getSpectralRadiance(const Vec4f&, const SpectralVector&, SpectralVector&, bool&) const override {}
	double pdf(const Vec4f&) const override { return 0; }
	void sampleUnitdir(const Vec2<float>&, Vec4f&) const override {}
	bool shouldSampleSkyLight(const Vec3<double>&) const override { return false; }
	int& destroyed;
};

} // namespace

TEST(SkyMaterial, EmissionByDirectionAndLayer)
{
	NullOutput out;
	const Vec3<double> sun = normalise(Vec3<double>(0.3, 0.2, 0.8));
	auto sky = std::make_unique<SkyLight>(sun, 2.0, false, out);
	// The raw pointer is taken before the move empties sky. It stays usable afterwards because the
	// material keeps the model alive.
	const SkyLight* const sky_ptr = sky.get();
	// The 2 is the layer reported for sky away from the sun and the 1 the layer for the sun
	// itself, as the layer checks below show. The maximum index is the larger of the two.
	Reference<Material> material(new SkyMaterial(std::move(sky), 2, 1));
	MaterialBinding binding(material);
	ThreadContext context;
	EXPECT_EQ(material->getMaxLayerIndex(), 2u);
	EXPECT_EQ(material->getSkyLight(), sky_ptr);
	EXPECT_EQ(material->debugName(), "SkyMaterial");

	SpectralVector wavelengths, radiance, sun_values;
	for(int i = 0; i < 8; ++i)
		wavelengths[i] = 420 + 35.0f * i;
	sky_ptr->getAttenuatedSunSpectrum().getValues(wavelengths, sun_values);
	const Vec4f sun_dir((float)sun.x, (float)sun.y, (float)sun.z, 0);

	// On the environment sphere: the hit position's direction decides, whatever the ray direction.
	const EnvSphereGeometry env(1000.0, sky_ptr);
	FullHitInfo hit;
	hit.tex_coords = &env;
	hit.hit_object = nullptr;
	// The hit lies towards the sun at the sphere's radius of 1000, while the direction passed
	// below is straight up. Using the ray direction by mistake would therefore give layer 2, not
	// 1.
	hit.hitpos = Vec4f(sun_dir.x * 1000, sun_dir.y * 1000, sun_dir.z * 1000, 1);
	unsigned int layer = 99;
	material->getEmittedSpectralRadiance(context, hit, binding, Vec4f(0, 0, 1, 0), wavelengths, radiance, layer);
	EXPECT_EQ(layer, 1u);
	for(int i = 0; i < 8; ++i)
		EXPECT_EQ(radiance[i], sun_values[i]);

	// Elsewhere (an exit portal, say): the reversed outgoing direction.
	hit.tex_coords = nullptr;
	material->getEmittedSpectralRadiance(context, hit, binding, -sun_dir, wavelengths, radiance, layer);
	EXPECT_EQ(layer, 1u);
	// Reversed, this looks straight up. The sun's z is 0.8 / sqrt(0.77), about 0.91, so it stands
	// some 24 degrees away and only the dimmer sky is seen.
	material->getEmittedSpectralRadiance(context, hit, binding, Vec4f(0, 0, -1, 0), wavelengths, radiance, layer);
	EXPECT_EQ(layer, 2u);
	for(int i = 0; i < 8; ++i)
	{
		EXPECT_GT(radiance[i], 0);
		EXPECT_LT(radiance[i], sun_values[i]);
	}

	bool delta = false;
	Vec4f out_dir;
	const Vec4f in_dir(0, 0.6f, -0.8f, 0);
	EXPECT_TRUE(material->scatterSingleFreq(context, nullptr, 0, hit, binding, 500, in_dir, false, delta, out_dir));
	EXPECT_TRUE(delta);
	EXPECT_EQ(out_dir, in_dir);
	// The in direction is passed reversed here. For the same pair of directions the density is 1
	// or 0 depending on the first flag alone.
	EXPECT_EQ(material->scatterPDF(context, hit, binding, out_dir, -in_dir, 500, true, false), 1.0f);
	EXPECT_EQ(material->scatterPDF(context, hit, binding, out_dir, -in_dir, 500, false, false), 0.0f);
	EXPECT_FALSE(material->displacing());
	EXPECT_TRUE(material->isNonNullAtHit(context, hit, binding));
}

TEST(SkyMaterial, OwnsItsSkyModel)
{
	int destroyed = 0;
	{
		Reference<Material> material(new SkyMaterial(std::make_unique<CountingSky>(destroyed), 0, 0));
	}
	// Leaving the block drops the last reference. A leaked model would leave 0 here, a second
	// deletion 2.
	EXPECT_EQ(destroyed, 1);
}
