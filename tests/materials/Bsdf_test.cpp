/*
 * Registers one googletest per material configuration and hands each to the shared BSDF harness,
 * which does the checking. cases() lists the configurations, each with a factory, the expected
 * albedo where one is given, and flags. An initializer that runs before main registers a test for
 * each entry, and gtest later creates a BsdfCase that passes its own copy of the entry to runAll.
 * The factories build a material when called, so registration itself constructs none.
 */
#include "BsdfHarness.h"
#include "PhongTables.h"
#include "TestMedium.h"
#include "materials/BlendMaterial.h"
#include "materials/ConstantDisplaceMatParameter.h"
#include "materials/ConstantScalarMatParameter.h"
#include "materials/ConstantSpectrumMatParameter.h"
#include "materials/Diffuse.h"
#include "materials/DiffuseTransmitter.h"
#include "materials/NullMaterial.h"
#include "materials/OrenNayar.h"
#include "materials/Phong.h"
#include "materials/Specular.h"
#include "materials/Translucent.h"
#include "spectral/UniformSpectrum.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using BsdfHarness::Case;

namespace
{
// NaN stands for no expected albedo. It compares unequal to everything, itself included, so it has
// to be recognised with std::isnan and not with ==.
const double NO_ALBEDO = std::numeric_limits<double>::quiet_NaN();

Reference<SpectrumMatParameter> constSpectrum(float v)
{
	return Reference<SpectrumMatParameter>(
	    new ConstantSpectrumMatParameter(Reference<Spectrum>(new UniformSpectrum(v))));
}

Reference<Material> diffuse(float albedo)
{
	return Reference<Material>(new Diffuse({}, constSpectrum(albedo), {}, {}, {}, {}, 0, false));
}

class NullOutput final : public PrintOutput
{
public:
	void print(const std::string&) override {}
	void printStr(const std::string&) override {}
};

// Phong with a constant exponent; tables on when curves is set.
Reference<Material> phong(float e, float albedo, float reflectivity, const std::string& nk, float ior, bool curves)
{
	// The returned material outlives this call, so the output that its constructor takes by
	// reference has to outlive it too.
	static NullOutput out;
	// A zero albedo or reflectivity is passed as a null reference, not as a zero spectrum. Of the
	// cases below only PhongSchlick sets a reflectivity.
	return Reference<Material>(
	    new Phong({}, albedo > 0 ? constSpectrum(albedo) : Reference<SpectrumMatParameter>(),
	              reflectivity > 0 ? constSpectrum(reflectivity) : Reference<SpectrumMatParameter>(), {}, {},
	              Reference<ScalarMatParameter>(new ConstantScalarMatParameter(e)), {}, {}, 0, nk, 1.0f, ior, curves,
	              curves, 1.0f, out, PhongTablesEnvironment::cacheDir()));
}

Reference<ScalarMatParameter> constScalar(float v)
{
	return Reference<ScalarMatParameter>(new ConstantScalarMatParameter(v));
}

std::vector<Case> cases()
{
	std::vector<Case> c;
	c.push_back({"Diffuse", [] { return diffuse(1.0f); }, {0.0, 1.0, 1.5}, 1.0, 1e-3, true, true});
	c.push_back({"DiffuseHalf", [] { return diffuse(0.5f); }, {0.7}, 0.5, 1e-3, true, true});
	// Each exponent gets two cases, which differ in the curves argument and in the first flag. e
	// is captured by value since the lambdas run after the loop has ended.
	for(float e : {1.0f, 10.0f, 100.0f, 1000.0f})
	{
		const std::string tag = std::to_string((int)e);
		// A higher exponent narrows the lobe, and sub grows with it: 6 for 1 and 10, 12 for 100,
		// 32 for 1000.
		const int sub = e >= 1000 ? 32 : (e >= 100 ? 12 : 6);
		c.push_back({"PhongDielectric" + tag,
		             [e] { return phong(e, 0.5f, 0, "", 1.5f, false); },
		             {0.3, 1.2},
		             NO_ALBEDO,
		             0,
		             true,
		             true,
		             true,
		             sub});
		c.push_back({"PhongTables" + tag,
		             [e] { return phong(e, 0.5f, 0, "", 1.5f, true); },
		             {0.3, 1.2},
		             NO_ALBEDO,
		             0,
		             false,
		             true,
		             true,
		             sub});
	}
	c.push_back(
	    {"PhongSchlick", [] { return phong(30, 0.5f, 0.8f, "", 1.5f, false); }, {0.4, 1.0}, NO_ALBEDO, 0, true, true});
	c.push_back({"PhongMetal",
	             [] { return phong(50, 0.5f, 0, "metal.nk", 1.5f, false); },
	             {0.4, 1.0},
	             NO_ALBEDO,
	             0,
	             true,
	             true});
	// With zero roughness the Oren-Nayar model reduces to a Lambertian one, so a reflectance of 1
	// gives an albedo of 1.
	c.push_back(
	    {"OrenNayarSmooth",
	     [] { return Reference<Material>(new OrenNayar({}, constSpectrum(1), constScalar(0), {}, {}, {}, {}, 0)); },
	     {0.2, 1.3},
	     1.0,
	     1e-3,
	     true,
	     true});
	c.push_back(
	    {"OrenNayarRough",
	     [] { return Reference<Material>(new OrenNayar({}, constSpectrum(1), constScalar(0.5f), {}, {}, {}, {}, 0)); },
	     {0.2, 1.3},
	     NO_ALBEDO,
	     0,
	     true,
	     true});
	Case transmitter{
	    "DiffuseTransmitter",
	    [] { return Reference<Material>(new DiffuseTransmitter({}, constSpectrum(0.8f), {}, {}, {}, {}, 0)); },
	    {0.0, 1.0},
	    0.8,
	    1e-3,
	    true,
	    true};
	transmitter.transmits = true;
	c.push_back(transmitter);
	c.push_back({"BlendDiffusePhong",
	             []
	             {
		             return Reference<Material>(new BlendMaterial(
		                 {}, diffuse(0.5f), phong(20, 0.5f, 0, "", 1.5f, false),
		                 Reference<DisplaceMatParameter>(new ConstantDisplaceMatParameter(0.3)), false));
	             },
	             {0.3, 1.1},
	             NO_ALBEDO,
	             0,
	             true,
	             true});
	for(float e : {0.0f, 10.0f, 1000.0f})
	{
		Case t{"Translucent" + std::to_string((int)e),
		       [e]
		       {
			       // The material takes a raw pointer, so the medium must outlive it. The loop has
			       // a single lambda type, hence all three exponents share this object.
			       static TestMedium glass(1.5f);
			       return Reference<Material>(new Translucent({}, constScalar(e), &glass, {}, {}, {}, {}, {}, 0));
		       },
		       {0.3, 1.0},
		       NO_ALBEDO,
		       0,
		       false,
		       true,
		       true,
		       e >= 1000 ? 32 : 16};
		t.transmits = true;
		c.push_back(t);
	}
	c.push_back({"SpecularGlass",
	             []
	             {
		             static TestMedium glass(1.5f);
		             return Reference<Material>(new Specular({}, true, &glass, {}, {}, {}, {}, {}, 0, false));
	             },
	             {0.0, 0.8, 1.4},
	             1.0,
	             1e-5,
	             false,
	             false});
	c.push_back({"Null", [] { return Reference<Material>(new NullMaterial()); }, {0.0, 1.2}, 1.0, 1e-5, false, false});
	return c;
}
} // namespace

// One test per case, named Bsdf.<case>.
class BsdfCase final : public testing::Test
{
public:
	explicit BsdfCase(Case c_)
	    : c(std::move(c_))
	{
	}
	void TestBody() override { BsdfHarness::runAll(c); }

private:
	Case c;
};

namespace
{
const bool registered = []
{
	// cases() returns a temporary that is gone once the loop ends, so the factory captures its
	// case by copy. Its return type is testing::Test* because gtest takes the suite's fixture
	// class from it, and the tests of one suite must share that class.
	for(const Case& c : cases())
		testing::RegisterTest("Bsdf", c.name.c_str(), nullptr, nullptr, __FILE__, __LINE__,
		                      [c]() -> testing::Test* { return new BsdfCase(c); });
	return true;
}();
} // namespace
