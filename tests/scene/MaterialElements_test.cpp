/*
 * Drives the loader's readers for materials, environment maps, skylights, emitter scales, tone
 * mapping and apertures with inline XML, and checks the kind of object built or the exact error
 * text. The two fixtures install a TextureServer before a test and destroy it afterwards, since
 * textures are loaded through that shared server. Materials read in one test collect in one load
 * context, so the order of reads matters: a blend or alias can name just what was read before it.
 * Environment readers write into a World instead, which accepts a single background.
 */
#include "geometry/ThreadContext.h"
#include "geometry/shading/SkyMaterial.h"
#include "graphics/Aperture.h"
#include "graphics/ReinhardToneMapper.h"
#include "lang/llvm/VMFactory.h"
#include "materials/BlendMaterial.h"
#include "materials/Diffuse.h"
#include "materials/DiffuseTransmitter.h"
#include "materials/EmitterScale.h"
#include "materials/MaterialBinding.h"
#include "materials/NullMaterial.h"
#include "materials/OrenNayar.h"
#include "materials/Phong.h"
#include "materials/PhongEnergyManager.h"
#include "materials/Specular.h"
#include "materials/TextureServer.h"
#include "materials/Translucent.h"
#include "materials/VoidMedium.h"
#include "scene/SceneLoader.h"
#include "scene/World.h"
#include "tests/scene/SceneTestUtils.h"

#include <filesystem>
#include <fstream>

using scene_test::Doc;
using scene_test::RecordingPrintOutput;

namespace
{

// Gives the text of the SceneLoaderExcep that f throws, or "<no error>" when f returns normally,
// so success and failure can both be compared as strings.
std::string err(const std::function<void()>& f)
{
	return scene_test::errorOf<SceneLoaderExcep>(f);
}

// A constant reflectance of 0.5, spliced into the diffuse, diffuse_transmitter and oren_nayar
// elements below.
const char* const albedo = "<albedo><constant><uniform><value>0.5</value></uniform></constant></albedo>";

// Googletest makes a new fixture object for each test, so context starts without materials or
// media and names used in one test cannot clash with those in another.
class MaterialElements : public ::testing::Test
{
protected:
	void SetUp() override { TextureServer::install(std::make_unique<TextureServer>()); }
	// The server is global to the process; destroying it here keeps pictures loaded by one test
	// from being found by the next.
	void TearDown() override { TextureServer::destroy(); }

	// Parses one material and leaves it registered in context under its name. The Doc ends with
	// the call, so the returned material must not point into the XML.
	Reference<Material> read(const std::string& xml, bool background = false)
	{
		Doc d(xml);
		return SceneLoader::parseMaterial(thread_context, &d.root(), context, "base", dir, out, false, "cache",
		                                  background);
	}

	ThreadContext thread_context;
	SceneLoadContext context;
	RecordingPrintOutput out;
	// Relative texture paths are joined onto this folder, which holds the sky_latlong.png used by
	// the texture tests.
	std::string dir = std::string(TAVRIN_SOURCE_DIR) + "/examples/objenv";
};

TEST_F(MaterialElements, EveryKindBuildsAndIsRegistered)
{
	// The specular and glossy_transparent elements refer to this medium by name. A null entry is
	// enough, since the test checks the kind of material built and traces nothing through it.
	context.media.insert("water", nullptr);
	EXPECT_TRUE(dynamic_cast<Diffuse*>(
	    read("<material><name>d</name><diffuse>" + std::string(albedo) + "</diffuse></material>").getPointer()));
	EXPECT_TRUE(dynamic_cast<DiffuseTransmitter*>(read("<material><name>dt</name><diffuse_transmitter>" +
	                                                   std::string(albedo) + "</diffuse_transmitter></material>")
	                                                  .getPointer()));
	EXPECT_TRUE(dynamic_cast<OrenNayar*>(read("<material><name>on</name><oren_nayar>" + std::string(albedo) +
	                                          "<sigma><constant>0.3</constant></sigma></oren_nayar></material>")
	                                         .getPointer()));
	EXPECT_TRUE(dynamic_cast<Specular*>(
	    read("<material><name>s</name><specular><internal_medium_name>water</internal_medium_name></specular>"
	         "</material>")
	        .getPointer()));
	EXPECT_TRUE(dynamic_cast<Translucent*>(
	    read("<material><name>g</name><glossy_transparent><internal_medium_name>water</internal_medium_name>"
	         "<exponent><constant>100</constant></exponent></glossy_transparent></material>")
	        .getPointer()));
	EXPECT_TRUE(dynamic_cast<NullMaterial*>(read("<material><name>n</name><null_material/></material>").getPointer()));
	// The operands d and on were read above; a blend whose operands are not yet in the context is
	// refused.
	EXPECT_TRUE(dynamic_cast<BlendMaterial*>(
	    read("<material><name>b</name><blend><a_name>d</a_name><b_name>on</b_name><blend><constant>0.5</constant>"
	         "</blend></blend></material>")
	        .getPointer()));
	for(const char* name : {"d", "dt", "on", "s", "g", "n", "b"})
		EXPECT_TRUE(context.materials.isInserted(name)) << name;
}

// The three tables reach the material: rows along the wavelength axis, columns along the angle.
TEST_F(MaterialElements, SpecularKeepsItsTabulatedCoefficients)
{
	context.media.insert("water", nullptr);
	// Wavelengths are written in metres here, so 400e-9 has to come out as 400 nanometres in the
	// checks below.
	const std::string table = "<start_wavelength>400e-9</start_wavelength><end_wavelength>700e-9</end_wavelength>"
	                          "<num_rows>3</num_rows><num_columns>2</num_columns><values>1 2 3 4 5 6</values>";
	const Reference<Material> m =
	    read("<material><name>s</name><specular><internal_medium_name>water</internal_medium_name>"
	         "<tabulated_external_reflection_coefficient>" +
	         table + "</tabulated_external_reflection_coefficient><tabulated_transmission_coefficient>" + table +
	         "</tabulated_transmission_coefficient></specular></material>");
	const Specular* s = dynamic_cast<const Specular*>(m.getPointer());
	ASSERT_TRUE(s);
	// Both tables were given the same text, so one set of expectations serves for the two of them.
	for(const InterpolatedTable* t : {s->tabulatedExternalReflection(), s->tabulatedTransmission()})
	{
		ASSERT_TRUE(t);
		EXPECT_EQ(t->getWidth(), 3u);
		EXPECT_EQ(t->getHeight(), 2u);
		EXPECT_FLOAT_EQ(t->getStartX(), 400.0f); // held in nanometres
		EXPECT_FLOAT_EQ(t->getEndX(), 700.0f);
		EXPECT_EQ(t->getCell(0, 0), 1.0f);
		// The last of the six values, at row 2 and column 1: 2 * 2 + 1 = 5, counting from zero.
		EXPECT_EQ(t->getCell(2, 1), 6.0f);
	}
	// No internal reflection table was given, and its absence shows as a null pointer, not as an
	// empty table.
	EXPECT_EQ(s->tabulatedInternalReflection(), nullptr);
}

// Here phong is given a diffuse albedo and an exponent but no medium name, so the test needs no
// entry in context.media.
TEST_F(MaterialElements, PhongBuilds)
{
	EXPECT_TRUE(dynamic_cast<Phong*>(read("<material><name>p</name><phong><diffuse_albedo><constant><uniform><value>"
	                                      "0.5</value></uniform></constant></diffuse_albedo><exponent><constant>50"
	                                      "</constant></exponent></phong></material>")
	                                     .getPointer()));
}

TEST_F(MaterialElements, ShaderParametersCompileAgainstTheLibrary)
{
	// The factory is one instance for the whole process and may already have been installed by
	// another test, so it is added just when missing and is left in place afterwards.
	if(!Lang::VMFactory::instance)
		Lang::VMFactory::install(std::make_unique<Lang::VMFactory>());
	// Shader parameters need the real Resources folder where read passes the dummy "base", which
	// is why this test calls parseMaterial directly.
	const std::string lib = std::string(TAVRIN_SOURCE_DIR) + "/Resources";
	// Standard output is captured across both compiles and then dropped, which keeps compiler
	// chatter out of the test log.
	testing::internal::CaptureStdout();
	Doc ok("<material><name>s</name><oren_nayar>" + std::string(albedo) +
	       "<sigma><shader><shader>def eval(vec3 pos) real : 0.25</shader></shader></sigma></oren_nayar></material>");
	// The shader defines eval over a vec3 position and returns a real, the form a scalar parameter
	// such as sigma takes here.
	const Reference<Material> m =
	    SceneLoader::parseMaterial(thread_context, &ok.root(), context, lib, dir, out, false, "cache", false);
	EXPECT_TRUE(dynamic_cast<OrenNayar*>(m.getPointer()));
	// Differs from the first shader in calling a function that is defined nowhere, so the compile
	// has to fail.
	Doc bad("<material><name>t</name><oren_nayar>" + std::string(albedo) +
	        "<sigma><shader><shader>def eval(vec3 pos) real : nosuchfunction()</shader></shader></sigma></oren_nayar>"
	        "</material>");
	const std::string message = err(
	    [&]()
	    { SceneLoader::parseMaterial(thread_context, &bad.root(), context, lib, dir, out, false, "cache", false); });
	testing::internal::GetCapturedStdout();
	// Just the fact of a failure is checked, not the wording of the compile error.
	EXPECT_NE(message, "<no error>");
	// A material whose shader does not compile must not stay behind under its name, or later
	// elements could refer to it.
	EXPECT_FALSE(context.materials.isInserted("t"));
}

TEST_F(MaterialElements, DiffuseWithBothKindsAndTheBackgroundFlag)
{
	// The first kind in the dispatcher's order wins; the phong is not read (it would need an exponent).
	const Reference<Material> m =
	    read("<material><name>d</name><phong/><diffuse>" + std::string(albedo) + "</diffuse></material>");
	ASSERT_TRUE(dynamic_cast<Diffuse*>(m.getPointer()));
	ThreadContext& tc = thread_context;
	FullHitInfo hit;
	const MaterialBinding binding(m);
	EXPECT_EQ(m->sampleEmissionProb(tc, hit, binding), 0.6f); // has an albedo
	// The XML has the same diffuse element as before; the background flag alone makes the reader
	// leave the albedo out, which moves the emission probability from 0.6 to 1.
	const Reference<Material> bg =
	    read("<material><name>bg</name><diffuse>" + std::string(albedo) + "</diffuse></material>", true);
	EXPECT_EQ(bg->sampleEmissionProb(tc, hit, MaterialBinding(bg)), 1.0f); // no albedo
}

TEST_F(MaterialElements, BlendOperandsResolveThroughAliases)
{
	const Reference<Material> d =
	    read("<material><name>d</name><diffuse>" + std::string(albedo) + "</diffuse></material>");
	Doc alias("<alias_material><current_name>d</current_name><new_name>d2</new_name></alias_material>");
	SceneLoader::parseAliasMaterial(alias.root(), context);
	Doc alias2("<alias_material><current_name>d2</current_name><new_name>d3</new_name></alias_material>");
	// The second alias names the first one, not the material itself, so the lookup has to end at d
	// after passing through d2.
	SceneLoader::parseAliasMaterial(alias2.root(), context);
	// Pointer equality shows that an alias is another name for the same object and not a copy.
	EXPECT_EQ(context.findMaterial("d3").getPointer(), d.getPointer());
	// Both operands lead to the same material, which is allowed.
	EXPECT_FALSE(read("<material><name>b</name><blend><a_name>d3</a_name><b_name>d2</b_name><blend><constant>0.5"
	                  "</constant></blend></blend></material>")
	                 .isNull());
	// Neither x nor y exists; the a operand is the one reported. The position is the inner blend
	// element: 24 characters of material and name come before it, so it starts at column 25.
	EXPECT_EQ(err(
	              [&]()
	              {
		              read("<material><name>b</name><blend><a_name>x</a_name><b_name>y</b_name><blend><constant>0.5"
		                   "</constant></blend></blend></material>");
	              }),
	          "Blend Material: No material with name 'x' defined. (In element 'blend', around line 1, column 25)");
	// Looking up an unknown name must not create an entry for it, as an indexing map access would.
	EXPECT_FALSE(context.materials.isInserted("x"));
}

// Blends of a material with itself, each level over the one before, visit twice as many materials at every
// level: the loader takes 1023 (nine levels) and refuses the tenth. A chain of blends over one more material
// each recurses a level deeper at each: 64 levels load, the 65th is refused.
TEST_F(MaterialElements, BlendNestingIsBoundedNamingTheMaterial)
{
	// Builds the XML for a blend of two named materials with a constant weight of 0.5.
	const auto blend = [](const std::string& name, const std::string& a, const std::string& b)
	{
		return "<material><name>" + name + "</name><blend><a_name>" + a + "</a_name><b_name>" + b +
		       "</b_name><blend><constant>0.5</constant></blend></blend></material>";
	};
	read("<material><name>d</name><diffuse>" + std::string(albedo) + "</diffuse></material>");
	read("<material><name>n</name><null_material/></material>");
	// A blend counts itself plus the counts of its two operands, so self1 reaches 1 + 1 + 1 = 3
	// materials.
	read(blend("self1", "n", "d"));
	for(int level = 2; level <= 9; ++level)
	{
		const std::string below = "self" + std::to_string(level - 1);
		// With both operands the same, a level reaches 2n + 1 materials: 3, 7, 15 and so on up to
		// 1023 for self9, just under the limit of 1024.
		read(blend("self" + std::to_string(level), below, below));
	}
	// The deepest blend still answers for the null material at its bottom.
	EXPECT_TRUE(context.findMaterial("self9")->potentiallyNull());
	// One level more gives 2 * 1023 + 1 = 2047. Few distinct materials exist, but the count
	// follows the ways of reaching them, which is also the work done when the tree is walked.
	EXPECT_EQ(err([&]() { read(blend("self10", "self9", "self9")); }),
	          "Blend material 'self10' reaches 2047 materials through its blends (each counted once for every way it "
	          "is reached), more than the limit of 1024.  (In element 'blend', around line 1, column 30)");

	// The chain adds two materials a level, so chain64 reaches 129 and stays far below the count
	// limit; the depth limit is what stops chain65.
	std::string below = "d";
	for(int level = 1; level <= 64; ++level)
	{
		const std::string name = "chain" + std::to_string(level);
		read(blend(name, below, "d"));
		below = name;
	}
	// Diffuse is the sole material beneath this chain, so unlike self9 there is no null material
	// to answer for, and all 64 levels have to be walked to find that out.
	EXPECT_FALSE(context.findMaterial("chain64")->potentiallyNull());
	EXPECT_EQ(err([&]() { read(blend("chain65", "chain64", "d")); }),
	          "Blend material 'chain65' nests blends 65 levels deep, more than the limit of 64.  (In element "
	          "'blend', around line 1, column 31)");
	// The refusal leaves no entry, so the name could still be used for another material.
	EXPECT_FALSE(context.materials.isInserted("chain65"));
}

TEST_F(MaterialElements, UnreadableTextureNamesItsJoinedPath)
{
	const std::string message = err(
	    [&]()
	    {
		    read("<material><name>t</name><diffuse><texture><path>missing.png</path><uv_set>default</uv_set>"
		         "<exponent>1</exponent></texture>" +
		         std::string(albedo) + "</diffuse></material>");
	    });
	// rfind from position 0 is a prefix test. The text after the colon gives the cause of the
	// failure and is not held fixed, but it is printed if the check fails.
	EXPECT_EQ(message.rfind("Failed to load texture '" + dir + "/missing.png': ", 0), 0u) << message;
	EXPECT_FALSE(context.materials.isInserted("t"));
}

TEST_F(MaterialElements, MaterialsShareTheirTexturePicture)
{
	// Both materials use the same path, so the second one should find the picture that the first
	// one loaded.
	const std::string tex = "<texture><path>sky_latlong.png</path><uv_set>default</uv_set><exponent>1</exponent>"
	                        "</texture>";
	const Reference<Material> a =
	    read("<material><name>a</name><diffuse>" + tex + std::string(albedo) + "</diffuse></material>");
	const Reference<Material> b =
	    read("<material><name>b</name><diffuse>" + tex + std::string(albedo) + "</diffuse></material>");
	// The sizes are asserted, not merely expected, because the next check indexes element 0 of
	// both lists.
	ASSERT_EQ(a->getTextures().size(), 1u);
	ASSERT_EQ(b->getTextures().size(), 1u);
	// The map pointers are equal: the picture is held once in memory however many materials use
	// it.
	EXPECT_EQ(a->getTextures()[0]->getMap().getPointer(), b->getTextures()[0]->getMap().getPointer());
}

// Each test gets a World of its own, without a background, so a background set in one test does
// not block the next.
class EnvironmentElements : public ::testing::Test
{
protected:
	void SetUp() override { TextureServer::install(std::make_unique<TextureServer>()); }
	void TearDown() override { TextureServer::destroy(); }

	World world;
	RecordingPrintOutput out;
	std::string dir = std::string(TAVRIN_SOURCE_DIR) + "/examples/objenv";
};

TEST_F(EnvironmentElements, SecondBackgroundFailsWithTheReadersWrapper)
{
	Doc env("<env_map><latlong><gain>2</gain><path>sky_latlong.png</path></latlong></env_map>");
	// This first map takes the one background slot; the three reads after it are well formed and
	// fail because the slot is taken.
	SceneLoader::parseEnvMap(&env.root(), world, dir, out);
	ASSERT_FALSE(world.background_material.isNull());
	EXPECT_EQ(world.background_material->getTextures().size(), 1u);

	Doc sky("<skylight><sundir>0 0 2</sundir><turbidity>2</turbidity></skylight>");
	// The same refusal is worded in three ways: skylight adds the exception's name in front,
	// latlong does not, and spherical has two spaces before the position. The strings are compared
	// whole, so a change to one reader's wrapping shows up here.
	EXPECT_EQ(err([&]() { SceneLoader::parseSkyLight(&sky.root(), world, out); }),
	          "WorldExcep: Can't set a background material when it has already been set. (In element 'skylight', "
	          "around line 1, column 1)");
	Doc latlong("<env_map><latlong><gain>2</gain><path>sky_latlong.png</path></latlong></env_map>");
	EXPECT_EQ(err([&]() { SceneLoader::parseEnvMap(&latlong.root(), world, dir, out); }),
	          "Can't set a background material when it has already been set. (In element 'latlong', around line 1, "
	          "column 10)");
	// A width belongs to the spherical form; the latlong form rejects it, as the next test shows.
	Doc spherical("<env_map><spherical><gain>2</gain><path>sky_latlong.png</path><width>3</width></spherical>"
	              "</env_map>");
	EXPECT_EQ(err([&]() { SceneLoader::parseEnvMap(&spherical.root(), world, dir, out); }),
	          "Can't set a background material when it has already been set.  (In element 'spherical', around line "
	          "1, column 10)");
}

TEST_F(EnvironmentElements, EnvMapErrors)
{
	Doc width("<env_map><latlong><gain>2</gain><path>sky_latlong.png</path><width>3</width></latlong></env_map>");
	EXPECT_EQ(err([&]() { SceneLoader::parseEnvMap(&width.root(), world, dir, out); }),
	          "Found unexpected element 'width'.  (In element 'latlong', around line 1, column 10)");
	Doc missing("<env_map><latlong><gain>2</gain><path>nothing.png</path></latlong></env_map>");
	const std::string message = err([&]() { SceneLoader::parseEnvMap(&missing.root(), world, dir, out); });
	// Unlike a material's texture, the position here comes before the colon, so it is part of the
	// fixed prefix along with the joined path.
	EXPECT_EQ(message.rfind("Failed to load texture '" + dir +
	                            "/nothing.png' (In element 'latlong', around line 1, column 10): ",
	                        0),
	          0u)
	    << message;
	// Both failed reads have to leave the slot empty, or a later valid map would be refused as a
	// second background.
	EXPECT_TRUE(world.background_material.isNull());
}

TEST_F(EnvironmentElements, SkyLightNormalisesTheSunAndDefaultsItsLayers)
{
	Doc sky("<skylight><sundir>0 0 2</sundir><turbidity>2</turbidity></skylight>");
	SceneLoader::parseSkyLight(&sky.root(), world, out);
	const SkyMaterial* m = dynamic_cast<const SkyMaterial*>(world.background_material.getPointer());
	ASSERT_TRUE(m);
	// The XML says nothing about layers, so the highest layer index comes out as 0.
	EXPECT_EQ(m->getMaxLayerIndex(), 0u);
	EXPECT_TRUE(m->getSkyLight() != nullptr);
}

// Three readers' worth of behaviour: which entries a scale touches, what stays behind after an
// error, and the efficacy product.
TEST(EmissionScales, ScalesAndEfficacy)
{
	Doc model("<model><emission_scale><material_name>b</material_name><measure>luminance</measure>"
	          "<value>7</value></emission_scale></model>");
	const std::map<std::string, unsigned int> names = {{"a", 0}, {"b", 1}, {"c", 2}};
	std::vector<EmitterScale> scales;
	// The empty vector is brought to one entry per material, here 3, and the map turns a material
	// name into its index in that vector.
	SceneLoader::parseEmitterScalings(&model.root(), 3, names, scales);
	ASSERT_EQ(scales.size(), 3u);
	// Materials without a scale element keep measure 0 and a factor of 1; luminance is stored as
	// measure 3 at index 1, the index of b.
	EXPECT_EQ(scales[0].measure, 0);
	EXPECT_EQ(scales[0].value, 1.0);
	EXPECT_EQ(scales[1].measure, 3);
	EXPECT_EQ(scales[1].value, 7.0);
	EXPECT_EQ(scales[2].measure, 0);

	Doc bad("<model><emission_scale><material_name>b</material_name><measure>luminance</measure><value>2</value>"
	        "</emission_scale><emission_scale><material_name>b</material_name><measure>watts</measure>"
	        "<value>2</value></emission_scale></model>");
	// The same vector is used again, so the 7 from the first call is overwritten by the first
	// child before the second child's measure is refused.
	EXPECT_EQ(err([&]() { SceneLoader::parseEmitterScalings(&bad.root(), 3, names, scales); }),
	          "No such measure 'watts'");
	EXPECT_EQ(scales[1].value, 2.0); // stored before the failing child
	Doc unknown("<model><emission_scale><material_name>z</material_name><measure>luminance</measure>"
	            "<value>2</value></emission_scale></model>");
	EXPECT_EQ(err([&]() { SceneLoader::parseEmitterScalings(&unknown.root(), 3, names, scales); }),
	          "No such material 'z'");

	Doc eff("<efficacy_scale><overall_luminous_efficacy>17</overall_luminous_efficacy><power_drawn>100"
	        "</power_drawn></efficacy_scale>");
	// Efficacy times power drawn: 17 * 100 = 1700.
	EXPECT_EQ(SceneLoader::parseEfficiacyScale(&eff.root()), 1700.0);
}

TEST(ToneMappingElements, ReinhardDefaultsAndCameraResponsePath)
{
	RecordingPrintOutput out;
	Doc r("<tonemapping><reinhard><pre_scale>2</pre_scale><post_scale>3</post_scale></reinhard></tonemapping>");
	const Reference<ToneMapper> t = SceneLoader::parseToneMapping(&r.root(), "base", out);
	const ReinhardToneMapper* rt = dynamic_cast<const ReinhardToneMapper*>(t.getPointer());
	ASSERT_TRUE(rt);
	// No burn is given in the XML, so 10 is the reader's default.
	EXPECT_EQ(rt->getBurn(), 10.0f);
	EXPECT_EQ(rt->getPreScale(), 2.0f);

	Doc two("<tonemapping><linear><scale>-1</scale></linear><camera/></tonemapping>");
	// Linear is accepted first, so it is camera that is reported as the extra element. Only the
	// start of the message is compared.
	EXPECT_EQ(err([&]() { SceneLoader::parseToneMapping(&two.root(), "base", out); })
	              .rfind("Found unexpected element 'camera'", 0),
	          0u);
	Doc cam("<tonemapping><camera><response_function_path>crf/none.txt</response_function_path><ev_adjust>0"
	        "</ev_adjust><film_iso>100</film_iso></camera></tonemapping>");
	const std::string message = err([&]() { SceneLoader::parseToneMapping(&cam.root(), "/base_dir", out); });
	EXPECT_EQ(message.rfind("ToneMapperExcep: ", 0), 0u) << message;
	// The relative response path is joined onto the base directory passed in, and the full path
	// appears in the message so the user can see where the file was looked for.
	EXPECT_NE(message.find("/base_dir/crf/none.txt"), std::string::npos) << message;
}

TEST(ApertureElements, ExactlyOneKindAndItsChildren)
{
	// An empty array for the third argument; none of the shapes below needs data from it.
	const Array2d<float> none;
	Doc both("<aperture_shape><circular/><image><path>x.png</path></image></aperture_shape>");
	// The complaint is about the extra element and not about x.png, so the check on kinds comes
	// before the image is opened.
	EXPECT_EQ(err([&]() { SceneLoader::parseAperture(&both.root(), "d", none); }).rfind("Found unexpected element", 0),
	          0u);
	Doc empty("<aperture_shape/>");
	EXPECT_EQ(err([&]() { SceneLoader::parseAperture(&empty.root(), "d", none); })
	              .rfind("Failed to find child for element 'aperture_shape'", 0),
	          0u);
	Doc child("<aperture_shape><circular><x/></circular></aperture_shape>");
	// A circular aperture takes no children. The 16 characters of the outer tag place it at column
	// 17.
	EXPECT_EQ(err([&]() { SceneLoader::parseAperture(&child.root(), "d", none); }),
	          "Found unexpected element 'x'.  (In element 'circular', around line 1, column 17)");
	Doc blades("<aperture_shape><generated><num_blades>2</num_blades><blade_offset>0.1</blade_offset>"
	           "<blade_curvature_radius>1</blade_curvature_radius><start_angle>0</start_angle></generated>"
	           "</aperture_shape>");
	// Three is the least number of blades that encloses an area, so 2 is just below the bound.
	// This message carries no element position.
	EXPECT_EQ(err([&]() { SceneLoader::parseAperture(&blades.root(), "d", none); }), "num_blades must be >= 3");
	Doc circular("<aperture_shape><circular/></aperture_shape>");
	EXPECT_TRUE(SceneLoader::parseAperture(&circular.root(), "d", none) != nullptr);
}

} // namespace
