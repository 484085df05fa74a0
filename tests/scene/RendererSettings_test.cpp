/*
 * Checks how SceneLoader turns the renderer_settings XML into a RendererSettings object, and which
 * message each malformed input gives. Read does the whole run in its constructor: it wraps a body
 * in the root element, parses it and keeps the settings, the printed lines and the error text for
 * the test to inspect. Layer names and layer controls are parsed by separate calls, so the last
 * test builds its documents directly. Expected messages hold line and column numbers, so changing
 * the wrapper text or the spacing of a body changes them too.
 */
#include "graphics/FastSubpixelSplatter.h"
#include "graphics/GaussianSplatter.h"
#include "graphics/MitchellNetravaliFilterFunction.h"
#include "graphics/MitchellNetravaliSplatter.h"
#include "graphics/NaiveSplatter.h"
#include "scene/SceneLoader.h"
#include "tests/scene/SceneTestUtils.h"
#include "utils/TinyXmlWrapper.h"

using scene_test::Doc;
using scene_test::RecordingPrintOutput;
typedef SceneLoader SL;

namespace
{

struct Read
{
	// The opening tag is 19 characters long, so the first element of body starts at column 20, the
	// column seen in many expected messages. An error does not escape: settings then holds
	// whatever was applied before it.
	explicit Read(const std::string& body)
	    : doc("<renderer_settings>" + body + "</renderer_settings>")
	{
		error = scene_test::errorOf<SceneLoaderExcep, TinyXMLWrapperExcep>(
		    [&] { SL::parseRendererSettings(&doc.root(), settings, out); });
	}
	Doc doc;
	RendererSettings settings;
	RecordingPrintOutput out;
	std::string error;
};

} // namespace

// An empty element must leave the defaults of RendererSettings as they are. Other tests build on
// these values, above all the 600 x 450 image and the margin of 8.
TEST(RendererSettings, DefaultsAndEmptyElement)
{
	Read r("");
	EXPECT_EQ(r.error, "<no error>");
	const RendererSettings& s = r.settings;
	EXPECT_TRUE(s.bidirectional);
	EXPECT_EQ(s.max_depth, 10000);
	EXPECT_EQ(s.image_save_period, 10.0);
	EXPECT_EQ(s.halt_time, -1.0);
	EXPECT_EQ(s.frame_upload_period, 40.0);
	EXPECT_TRUE(s.cache_trees);
	EXPECT_TRUE(s.metropolis);
	EXPECT_EQ(s.large_mutation_prob, 0.4);
	EXPECT_EQ(s.super_sample_factor, 2);
	EXPECT_EQ(s.bih_tri_threshold, 1100000);
	EXPECT_TRUE(s.post_process_diffraction);
	EXPECT_EQ(s.metropolis_sampler_pairs, 12);
	EXPECT_EQ(s.metropolis_sampler_points, 2000);
	// Four times the default super_sample_factor of 2.
	EXPECT_EQ(s.margin, 8);
	EXPECT_FALSE(s.render_region_enabled);
	EXPECT_EQ(s.gpu_device_number, -1);
	EXPECT_EQ(s.width, 600);
	EXPECT_EQ(s.height, 450);
	EXPECT_TRUE(s.tone_mapper.isNull());
	// The cast checks the concrete class behind the base pointer, and gives null, so a failure, if
	// no filter is set.
	EXPECT_TRUE(dynamic_cast<const FastSubpixelSplatter*>(s.splat_filter.getPointer()));
	EXPECT_TRUE(dynamic_cast<const MitchellNetravaliFilterFunction*>(s.downsize_filter.getPointer()));
	// With no region enabled, the normed region is the whole image, 0 to 1.
	const Rect2<double> full = s.computeNormedRenderRegion();
	EXPECT_EQ(full.min.x, 0.0);
	EXPECT_EQ(full.max.y, 1.0);
}

TEST(RendererSettings, KeysAreRead)
{
	// Height comes before width to show that document order is free. The text in
	// ray_origin_nudge_distance is not a number and must still pass, so that key is accepted
	// without its value being parsed.
	Read r("<height>300</height><width>400</width><halt_time>12.5</halt_time><metropolis>false</metropolis>"
	       "<super_sample_factor>3</super_sample_factor><num_threads>6</num_threads><verbose>true</verbose>"
	       "<ray_origin_nudge_distance>not a number</ray_origin_nudge_distance><cache_trees>false</cache_trees>"
	       "<bih_tri_threshold>10</bih_tri_threshold><gpu_device_number>2</gpu_device_number>"
	       "<close_gui_on_halt>true</close_gui_on_halt><max_depth>1000000</max_depth>");
	ASSERT_EQ(r.error, "<no error>");
	const RendererSettings& s = r.settings;
	// The largest depth allowed; 1000001 is refused in the malformed cases below.
	EXPECT_EQ(s.max_depth, 1000000);
	EXPECT_EQ(s.width, 400);
	EXPECT_EQ(s.height, 300);
	EXPECT_EQ(s.halt_time, 12.5);
	EXPECT_FALSE(s.metropolis);
	EXPECT_EQ(s.super_sample_factor, 3);
	// The margin follows the factor: 4 x 3 = 12.
	EXPECT_EQ(s.margin, 12);
	EXPECT_EQ(s.num_threads, 6);
	EXPECT_TRUE(s.verbose);
	EXPECT_FALSE(s.cache_trees);
	EXPECT_EQ(s.bih_tri_threshold, 10);
	EXPECT_EQ(s.gpu_device_number, 2);
	EXPECT_TRUE(s.close_gui_on_halt);

	Read m("<width>100</width>");
	EXPECT_EQ(m.settings.margin, 8); // only super_sample_factor moves the margin
}

TEST(RendererSettings, FiltersAndRegion)
{
	// Width and height are not given, so the region is checked against the default 600 x 450. It
	// touches the right, top and bottom borders but not the left one.
	Read r("<render_region><x1>100</x1><x2>600</x2><y1>0</y1><y2>450</y2></render_region>"
	       "<splat_filter><mn_cubic><blur>0.3</blur><ring>0.4</ring></mn_cubic></splat_filter>"
	       "<downsize_filter><mn_cubic><blur>0.5</blur><ring>0.25</ring></mn_cubic></downsize_filter>");
	ASSERT_EQ(r.error, "<no error>");
	const Rect2<double> rr = r.settings.computeNormedRenderRegion();
	// The divisor is the width plus the margin on both sides: 600 + 2 x 8 = 616.
	EXPECT_DOUBLE_EQ(rr.min.x, 100.0 / 616.0);
	EXPECT_DOUBLE_EQ(rr.min.y, 0.0);
	// An edge on the image border maps to exactly 1, not to 600 / 616, so the region also takes in
	// the margin there.
	EXPECT_DOUBLE_EQ(rr.max.x, 1.0);
	EXPECT_DOUBLE_EQ(rr.max.y, 1.0);
	EXPECT_TRUE(dynamic_cast<const MitchellNetravaliSplatter*>(r.settings.splat_filter.getPointer()));
	// The blur value is looked for in the description text, which shows that the parsed number
	// reached the filter.
	EXPECT_NE(r.settings.downsize_filter->description().find("0.5"), std::string::npos)
	    << r.settings.downsize_filter->description();

	for(const char* kind : {"box", "gaussian", "fastbox"})
	{
		Read k(std::string("<splat_filter><") + kind + "/></splat_filter>");
		ASSERT_EQ(k.error, "<no error>");
		const Splatter* sp = k.settings.splat_filter.getPointer();
		// Picks the expected class from the element name; the last branch stands for fastbox.
		EXPECT_TRUE(std::string(kind) == "box"        ? dynamic_cast<const NaiveSplatter*>(sp) != nullptr
		            : std::string(kind) == "gaussian" ? dynamic_cast<const GaussianSplatter*>(sp) != nullptr
		                                              : dynamic_cast<const FastSubpixelSplatter*>(sp) != nullptr)
		    << kind;
	}

	// A gaussian downsize filter is replaced by Mitchell-Netravali with a warning, not an error.
	// Its children are not checked, so the unknown element passes, while the same kind of stray
	// child in a splat_filter box is refused.
	Read g("<downsize_filter><gaussian><anything/></gaussian></downsize_filter>");
	ASSERT_EQ(g.error, "<no error>");
	EXPECT_EQ(g.out.lines,
	          (std::vector<std::string>{"WARNING: forcing image resize filter to Mitchell-Netravali (mn_cubic)."}));
	EXPECT_TRUE(dynamic_cast<const MitchellNetravaliFilterFunction*>(g.settings.downsize_filter.getPointer()));
}

// Compares whole messages, so the wording, the element named and the position are all pinned.
TEST(RendererSettings, MalformedSettingsFailWithTheirMessages)
{
	struct Case
	{
		const char* body;
		std::string expected;
	};
	// Positions can be worked out from the wrapper's 19 characters. The num_threads after the
	// 56-character auto_choose_num_threads element starts at 20 + 56 = 76, and a child of
	// splat_filter, whose tag has 14 characters, at 20 + 14 = 34. An unknown element is reported
	// at the position of its parent, a repeated one at its own. The region cases try an empty
	// range (x1 = x2 = 10), an edge one past the width (601) and a negative edge.
	const Case cases[] = {
	    {"<width>10</width>\n<colour/>", "Found unexpected element 'colour'.  (In element 'renderer_settings', around "
	                                     "line 1, column 1)"},
	    {"<width>10</width>\n <width>20</width>",
	     "Found unexpected element 'width' (Already parsed element called 'width') in element 'renderer_settings'. "
	     "(Around line 2, column 2)"},
	    {"<width>0</width>", "width must be >= 1.  (In element 'width', around line 1, column 20)"},
	    {"<height>-5</height>", "height must be >= 1.  (In element 'height', around line 1, column 20)"},
	    {"<super_sample_factor>0</super_sample_factor>",
	     "super_sample_factor must be between 1 and 32, got 0.  (In element 'super_sample_factor', around line 1, "
	     "column 20)"},
	    // 4 x the factor, the film margin, overflowed an int before the driver refused the factor.
	    {"<super_sample_factor>1000000000</super_sample_factor>",
	     "super_sample_factor must be between 1 and 32, got 1000000000.  (In element 'super_sample_factor', around "
	     "line 1, column 20)"},
	    // max_depth + 4, the longest joined path, overflowed an int.
	    {"<max_depth>1000001</max_depth>",
	     "max_depth must be at most 1000000, got 1000001.  (In element 'max_depth', around line 1, column 20)"},
	    {"<num_threads>0</num_threads>",
	     "num_threads must be >= 1.  (In element 'num_threads', around line 1, column 20)"},
	    {"<auto_choose_num_threads>false</auto_choose_num_threads><num_threads>-3</num_threads>",
	     "num_threads must be >= 1.  (In element 'num_threads', around line 1, column 76)"},
	    {"<verbose>yes</verbose>",
	     "Invalid boolean value (Should be 'true' or 'false'): (In element 'verbose', around line 1, column 20)"},
	    {"<halt_time>soon</halt_time>",
	     "Failed to parse double from 'soon'  (In element 'halt_time', around line 1, column 20)"},
	    {"<render_region><x1>0</x1><x2>10</x2><y1>0</y1></render_region>",
	     "could not find element 'y2' in element 'render_region' (around line 1)"},
	    {"<render_region><x1>10</x1><x2>10</x2><y1>0</y1><y2>5</y2></render_region>",
	     "render_region must satisfy 0 <= x1 < x2 <= width and 0 <= y1 < y2 <= height (width 600, height 450).  (In "
	     "element 'render_region', around line 1, column 20)"},
	    {"<render_region><x1>0</x1><x2>601</x2><y1>0</y1><y2>5</y2></render_region>",
	     "render_region must satisfy 0 <= x1 < x2 <= width and 0 <= y1 < y2 <= height (width 600, height 450).  (In "
	     "element 'render_region', around line 1, column 20)"},
	    {"<render_region><x1>-1</x1><x2>6</x2><y1>0</y1><y2>5</y2></render_region>",
	     "render_region must satisfy 0 <= x1 < x2 <= width and 0 <= y1 < y2 <= height (width 600, height 450).  (In "
	     "element 'render_region', around line 1, column 20)"},
	    {"<splat_filter/>",
	     "Failed to find child for element 'splat_filter' - Child should be one of 'box', "
	     "'fastbox', 'gaussian', 'mn_cubic'.  (In element 'splat_filter', around line 1, column 20)"},
	    {"<splat_filter><box/><gaussian/></splat_filter>",
	     "Found unexpected element 'gaussian' (Already parsed mutually exclusive element called 'box').  (In element "
	     "'splat_filter', around line 1, column 20)"},
	    {"<splat_filter><mn_cubic><blur>1</blur></mn_cubic></splat_filter>",
	     "could not find element 'ring' in element 'mn_cubic' (around line 1)"},
	    {"<splat_filter><mn_cubic><blur>1</blur><ring>1</ring><x/></mn_cubic></splat_filter>",
	     "Found unexpected element 'x'.  (In element 'mn_cubic', around line 1, column 34)"},
	    {"<splat_filter><box><x/></box></splat_filter>",
	     "Found unexpected element 'x'.  (In element 'box', around line 1, column 34)"},
	};
	// Each case gets its own Read, so settings from one case cannot leak into the next.
	for(const Case& c : cases)
		EXPECT_EQ(Read(c.body).error, c.expected) << c.body;
}

// Parsing is not all or nothing: a failure leaves the keys before it applied and those after it at
// their defaults. Callers that catch the error must not take the settings for untouched.
TEST(RendererSettings, KeysAppliedBeforeAFailureStay)
{
	// Keys apply in their fixed order whatever the document order: width before height.
	Read r("<height>-5</height><halt_time>3</halt_time><width>200</width>");
	// Only the start of the message matters here; the position is covered by the malformed cases.
	EXPECT_EQ(r.error.rfind("height must be >= 1.", 0), 0u) << r.error;
	EXPECT_EQ(r.settings.width, 200);
	EXPECT_EQ(r.settings.height, 450);
	EXPECT_EQ(r.settings.halt_time, -1.0); // after height: not reached

	// The same four keys in opposite orders must give equal settings.
	Read a("<halt_time>3</halt_time><max_depth>7</max_depth><width>20</width><height>10</height>");
	Read b("<height>10</height><width>20</width><max_depth>7</max_depth><halt_time>3</halt_time>");
	EXPECT_EQ(a.settings.width, b.settings.width);
	EXPECT_EQ(a.settings.height, b.settings.height);
	EXPECT_EQ(a.settings.max_depth, b.settings.max_depth);
	EXPECT_EQ(a.settings.halt_time, b.settings.halt_time);
}

// Covers the two layer parsers: parseLayerName writes into the settings through a loader object,
// while parseLayerControls is static and returns a new list.
TEST(RendererSettings, LayerNamesAndControls)
{
	SceneLoader loader("base", "cache");
	RendererSettings s;
	// The inner layer_name holds the text and the outer one is only its container. Index 3 grows
	// layers to 3 + 1 = 4 entries; the skipped ones get an empty name and a gain of 1.
	Doc d("<layer_name><layer_name>sun</layer_name><layer_index>3</layer_index></layer_name>");
	loader.parseLayerName(d.root(), s);
	ASSERT_EQ(s.layers.size(), 4u);
	EXPECT_EQ(s.getLayerNames(), (std::vector<std::string>{"", "", "", "sun"}));
	EXPECT_EQ(s.layers[1].gain.y, 1.0);
	// A negative index is ignored without an error and adds no layer. The call is not wrapped in
	// errorOf, so an exception here would fail the test.
	Doc neg("<layer_name><layer_name>x</layer_name><layer_index>-1</layer_index></layer_name>");
	loader.parseLayerName(neg.root(), s);
	EXPECT_EQ(s.layers.size(), 4u);
	// The misspelt key must be reported by name rather than passed over.
	Doc bad("<layer_name><layer_name>x</layer_name><index>1</index></layer_name>");
	EXPECT_EQ(
	    (scene_test::errorOf<SceneLoaderExcep, TinyXMLWrapperExcep>([&] { loader.parseLayerName(bad.root(), s); })),
	    "Found unexpected element 'index'.  (In element 'layer_name', around line 1, column 1)");

	RecordingPrintOutput out;
	// Unlike layer_name, a layer_control may hold unknown children such as other. The results keep
	// document order, scale fills the gain, and a control without a name gets an empty one.
	Doc lc("<layers><layer_control><scale>1 2 3</scale><other/></layer_control>"
	       "<layer_control><scale>0 0 0.5</scale></layer_control></layers>");
	const std::vector<LayerControls> controls = SL::parseLayerControls(&lc.root(), out);
	ASSERT_EQ(controls.size(), 2u);
	EXPECT_EQ(controls[0].gain.z, 3.0);
	EXPECT_EQ(controls[1].gain.z, 0.5);
	EXPECT_EQ(controls[1].name, "");
}
