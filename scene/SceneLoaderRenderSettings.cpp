/*
 * Reads the renderer settings, splat and downsize filters, layer names and layer controls from
 * XML. Settings are applied on top of the RendererSettings passed in: a key that is absent leaves
 * its field as it was, and a key that is present is parsed and, for some, range-checked before it
 * is stored. Image size is read before the render region, because the region is checked against
 * it. Filter elements name their kind through a single child element, and the remaining small
 * parsers each build one filter or splatter from an element of its kind.
 */
#include "scene/SceneLoader.h"

#include "graphics/BoxFilterFunction.h"
#include "graphics/FastSubpixelSplatter.h"
#include "graphics/GaussianFilterFunction.h"
#include "graphics/GaussianSplatter.h"
#include "graphics/MitchellNetravaliFilterFunction.h"
#include "graphics/MitchellNetravaliSplatter.h"
#include "graphics/NaiveSplatter.h"
#include "graphics/RadialSplatter.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

namespace
{

typedef SceneLoader SL;

// Used for both the allowed-children and the uniqueness check, so a new key must be added here as
// well as read in parseRendererSettings. The null entry ends the list, since the checks receive a
// bare pointer without a length.
const char* settings_keys[] = {"width",
                               "height",
                               "metropolis",
                               "large_mutation_prob",
                               "max_change",
                               "max_depth",
                               "max_num_consec_rejections",
                               "logging",
                               "bidirectional",
                               "save_tonemapped_exr",
                               "save_untonemapped_exr",
                               "save_tvi",
                               "image_save_period",
                               "halt_time",
                               "halt_samples_per_pixel",
                               "frame_upload_period",
                               "auto_choose_num_threads",
                               "num_threads",
                               "super_sample_factor",
                               "display_period",
                               "polarisation",
                               "hybrid",
                               "bih_tri_threshold",
                               "ray_origin_nudge_distance",
                               "watermark",
                               "cache_trees",
                               "aperture_diffraction",
                               "post_process_diffraction",
                               "render_region",
                               "splat_filter",
                               "downsize_filter",
                               "render_foreground_alpha",
                               "info_overlay",
                               "verbose",
                               "write_aperture_preview",
                               "batched",
                               "gpu",
                               "wait_for_slave_frames_on_stop",
                               "smart_path_tracer",
                               "show_smart_path_tracer_cells",
                               "gpu_device_number",
                               "close_gui_on_halt",
                               nullptr};

// The allowed list for filter kinds that take no parameters.
const char* no_children[] = {nullptr};

// The key's value when the key is present; the field is untouched otherwise.
void readBool(const TiXmlNode& n, const char* key, bool& field)
{
	if(n.FirstChildElement(key))
		field = SL::parseBool(n, key);
}

// Stores the value without a range check; keys with limits go through readPositiveInt or are
// checked in parseRendererSettings.
void readInt(const TiXmlNode& n, const char* key, int& field)
{
	if(n.FirstChildElement(key))
		field = SL::parseInt(n, key);
}

void readDouble(const TiXmlNode& n, const char* key, double& field)
{
	if(n.FirstChildElement(key))
		field = SL::parseDouble(n, key);
}

// An int key that must be at least 1; a smaller value is refused and the field keeps its value.
bool readPositiveInt(const TiXmlNode& n, const char* key, int& field)
{
	// An absent key is not an error: the field keeps its value and the result is false.
	if(!n.FirstChildElement(key))
		return false;
	const int v = SL::parseInt(n, key);
	// Checked before the assignment, so 0 or a negative number never reaches the field.
	if(v < 1)
		throw SceneLoaderExcep(std::string(key) + " must be >= 1.  " + SL::elemContext(*n.FirstChildElement(key)));
	field = v;
	return true;
}

// Shared by the Mitchell-Netravali filter function and splatter, so that both accept the same two
// children. Neither has a default here.
void readBlurRing(const TiXmlNode* mn_cubic, double& blur, double& ring)
{
	static const char* allowed[] = {"blur", "ring", nullptr};
	SL::checkOnlyElements(*mn_cubic, allowed);
	blur = SL::parseDouble(*mn_cubic, "blur");
	ring = SL::parseDouble(*mn_cubic, "ring");
}

} // namespace

// Applies the keys one after another straight into s. A throw partway leaves the earlier keys
// already stored, so s should not be used after a failure.
void SceneLoader::parseRendererSettings(const TiXmlNode* renderer_settings, RendererSettings& s, PrintOutput& out)
{
	const TiXmlNode& n = *renderer_settings;
	checkOnlyElements(n, settings_keys);
	// The readers below take the first child of a given name, so a repeated key would otherwise be
	// silently ignored.
	checkElementsUnique(n, settings_keys);

	// Width and height must be stored before render_region is read further down, because
	// parseRenderRegion compares the region with them.
	readPositiveInt(n, "width", s.width);
	readPositiveInt(n, "height", s.height);
	readBool(n, "metropolis", s.metropolis);
	readDouble(n, "large_mutation_prob", s.large_mutation_prob);
	readDouble(n, "max_change", s.max_change);
	if(const TiXmlElement* e = n.FirstChildElement("max_depth"))
	{
		const int v = SL::parseInt(n, "max_depth");
		// The limit is inclusive: a depth equal to MAX_MAX_DEPTH is accepted.
		if(v > RendererSettings::MAX_MAX_DEPTH)
			throw SceneLoaderExcep("max_depth must be at most " + intToString(RendererSettings::MAX_MAX_DEPTH) +
			                       ", got " + intToString(v) + ".  " + SL::elemContext(*e));
		s.max_depth = v;
	}
	readInt(n, "max_num_consec_rejections", s.max_num_consec_rejections);
	readBool(n, "logging", s.logging);
	readBool(n, "bidirectional", s.bidirectional);
	readBool(n, "save_tonemapped_exr", s.save_tonemapped_exr);
	readBool(n, "save_untonemapped_exr", s.save_untonemapped_exr);
	readBool(n, "save_tvi", s.save_tvi);
	readDouble(n, "image_save_period", s.image_save_period);
	readDouble(n, "halt_time", s.halt_time);
	readDouble(n, "halt_samples_per_pixel", s.halt_samples_per_pixel);
	readDouble(n, "frame_upload_period", s.frame_upload_period);
	readBool(n, "auto_choose_num_threads", s.auto_choose_num_threads);
	// No render thread would start, and the render would never halt.
	readPositiveInt(n, "num_threads", s.num_threads);
	// Refused before the margin is computed from it: 4 x a larger factor may not fit an int.
	if(const TiXmlElement* e = n.FirstChildElement("super_sample_factor"))
	{
		const int v = SL::parseInt(n, "super_sample_factor");
		if(v < 1 || v > RendererSettings::MAX_SUPER_SAMPLE_FACTOR)
			throw SceneLoaderExcep("super_sample_factor must be between 1 and " +
			                       intToString(RendererSettings::MAX_SUPER_SAMPLE_FACTOR) + ", got " + intToString(v) +
			                       ".  " + SL::elemContext(*e));
		s.super_sample_factor = v;
		// The margin follows from the factor and changes with it: a factor of 2 gives a margin of
		// 8. Without the key, both keep the values they had.
		s.margin = 4 * v;
	}
	readDouble(n, "display_period", s.display_period);
	readBool(n, "polarisation", s.polarisation);
	readBool(n, "hybrid", s.hybrid);
	readInt(n, "bih_tri_threshold", s.bih_tri_threshold);
	readBool(n, "watermark", s.watermark);
	readBool(n, "cache_trees", s.cache_trees);
	readBool(n, "aperture_diffraction", s.aperture_diffraction);
	readBool(n, "post_process_diffraction", s.post_process_diffraction);
	// Placed after width and height whatever their order in the XML, so the region is checked
	// against this scene's size.
	if(const TiXmlElement* e = n.FirstChildElement("render_region"))
		parseRenderRegion(e, s);
	if(const TiXmlElement* e = n.FirstChildElement("splat_filter"))
		parseSplatFilter(e, s);
	// Passes the print output along because this parser may replace the requested filter and warn
	// about it.
	if(const TiXmlElement* e = n.FirstChildElement("downsize_filter"))
		parseDownsizeFilter(e, s, out);
	readBool(n, "render_foreground_alpha", s.render_foreground_alpha);
	readBool(n, "info_overlay", s.info_overlay);
	readBool(n, "verbose", s.verbose);
	readBool(n, "write_aperture_preview", s.write_aperture_preview);
	readBool(n, "batched", s.batched);
	readBool(n, "gpu", s.gpu);
	readInt(n, "gpu_device_number", s.gpu_device_number);
	readBool(n, "wait_for_slave_frames_on_stop", s.wait_for_slave_frames_on_stop);
	readBool(n, "smart_path_tracer", s.smart_path_tracer);
	readBool(n, "show_smart_path_tracer_cells", s.show_smart_path_tracer_cells);
	readBool(n, "close_gui_on_halt", s.close_gui_on_halt);
	// "ray_origin_nudge_distance" is accepted and ignored.
}

// Restricts rendering to a rectangle of the picture. All four edges are required to form a
// non-empty region inside the current width and height, and nothing is enabled unless they do.
void SceneLoader::parseRenderRegion(const TiXmlNode* render_region, RendererSettings& s)
{
	static const char* allowed[] = {"x1", "x2", "y1", "y2", nullptr};
	checkOnlyElements(*render_region, allowed);
	const int x1 = parseInt(*render_region, "x1");
	const int x2 = parseInt(*render_region, "x2");
	const int y1 = parseInt(*render_region, "y1");
	const int y2 = parseInt(*render_region, "y2");
	// An empty or inverted region, or one outside the picture, would give empty or out-of-range film windows.
	if(!(0 <= x1 && x1 < x2 && x2 <= s.width && 0 <= y1 && y1 < y2 && y2 <= s.height))
		throw SceneLoaderExcep("render_region must satisfy 0 <= x1 < x2 <= width and 0 <= y1 < y2 <= height (width " +
		                       std::to_string(s.width) + ", height " + std::to_string(s.height) + ").  " +
		                       elemContext(*render_region));
	// Arguments go corner by corner, x1, y1, x2, y2, not in the order they were parsed; swapping
	// the middle two would still compile.
	s.enableRenderRegion(x1, y1, x2, y2);
}

// Picks the splatter by the name of the element's only child. The Mitchell-Netravali kind is
// handled first because it has children of its own, while the others must be empty.
void SceneLoader::parseSplatFilter(const TiXmlNode* splat_filter, RendererSettings& s)
{
	static const char* kinds[] = {"box", "gaussian", "mn_cubic", "fastbox", nullptr};
	// Guarantees that the child fetched next exists and has one of the listed names.
	checkExactlyOneChild(*splat_filter, kinds);
	const TiXmlElement* kind = splat_filter->FirstChildElement();
	const std::string name = kind->ValueStr();
	if(name == "mn_cubic")
	{
		s.splat_filter = parseMitchellNetravaliSplatter(kind);
		return;
	}
	checkOnlyElements(*kind, no_children);
	if(name == "box")
		s.splat_filter = Reference<Splatter>(new NaiveSplatter());
	else if(name == "fastbox")
		s.splat_filter = Reference<Splatter>(new FastSubpixelSplatter());
	else
		s.splat_filter = Reference<Splatter>(new GaussianSplatter());
}

// Honours just the mn_cubic kind. For box and gaussian it prints a warning and installs a
// Mitchell-Netravali filter with blur 0.6 and ring 0.2, so scenes that ask for them still load.
void SceneLoader::parseDownsizeFilter(const TiXmlNode* downsize_filter, RendererSettings& s, PrintOutput& out)
{
	static const char* kinds[] = {"box", "mn_cubic", "gaussian", nullptr};
	checkExactlyOneChild(*downsize_filter, kinds);
	const TiXmlElement* kind = downsize_filter->FirstChildElement();
	if(kind->ValueStr() == "mn_cubic")
	{
		s.downsize_filter = parseMitchellNetravaliFilterFunction(kind);
		return;
	}
	out.print("WARNING: forcing image resize filter to Mitchell-Netravali (mn_cubic).");
	s.downsize_filter = Reference<FilterFunction>(new MitchellNetravaliFilterFunction(0.6, 0.2));
}

// Passes blur and ring on as doubles; the splatter variant below narrows them to float.
Reference<FilterFunction> SceneLoader::parseMitchellNetravaliFilterFunction(const TiXmlNode* mn_cubic)
{
	double blur, ring;
	readBlurRing(mn_cubic, blur, ring);
	return Reference<FilterFunction>(new MitchellNetravaliFilterFunction(blur, ring));
}

Reference<Splatter> SceneLoader::parseMitchellNetravaliSplatter(const TiXmlNode* mn_cubic)
{
	double blur, ring;
	readBlurRing(mn_cubic, blur, ring);
	return Reference<Splatter>(new MitchellNetravaliSplatter((float)blur, (float)ring));
}

// Builds a real box filter, in contrast to parseDownsizeFilter, which replaces a box request.
Reference<FilterFunction> SceneLoader::parseBoxFilterFunction(const TiXmlNode* box)
{
	checkOnlyElements(*box, no_children);
	return Reference<FilterFunction>(new BoxFilterFunction());
}

// The constructor argument is fixed at 0.35, and the element may hold no child that would change
// it.
Reference<FilterFunction> SceneLoader::parseGaussianFilterFunction(const TiXmlNode* gaussian)
{
	checkOnlyElements(*gaussian, no_children);
	return Reference<FilterFunction>(new GaussianFilterFunction(0.35));
}

// Gives the same splatter as the box kind in parseSplatFilter, but returns it instead of storing
// it in the settings.
Reference<Splatter> SceneLoader::parseNaiveSplatter(const TiXmlNode* box)
{
	checkOnlyElements(*box, no_children);
	return Reference<Splatter>(new NaiveSplatter());
}

Reference<Splatter> SceneLoader::parseGaussianSplatter(const TiXmlNode* gaussian)
{
	checkOnlyElements(*gaussian, no_children);
	return Reference<Splatter>(new GaussianSplatter());
}

// The radial kind is not in parseSplatFilter's list, so a splat_filter element cannot select this
// splatter.
Reference<Splatter> SceneLoader::parseRadialSplatter(const TiXmlNode* radial)
{
	checkOnlyElements(*radial, no_children);
	return Reference<Splatter>(new RadialSplatter());
}

// Counterpart of the fastbox kind in parseSplatFilter, with the same rule that the element has no
// children.
Reference<Splatter> SceneLoader::parseFastSubpixelSplatter(const TiXmlNode* fastbox)
{
	checkOnlyElements(*fastbox, no_children);
	return Reference<Splatter>(new FastSubpixelSplatter());
}

// Reads both children before touching the settings, so a failed parse of either leaves the layer
// names as they were.
void SceneLoader::parseLayerName(const TiXmlElement& layer_name, RendererSettings& s)
{
	static const char* allowed[] = {"layer_index", "layer_name", nullptr};
	checkOnlyElements(layer_name, allowed);
	const std::string name = parseString(layer_name, "layer_name");
	const int index = parseInt(layer_name, "layer_index");
	s.setLayerName(index, name);
}

// Returns one entry per layer_control child in document order, so a layer's controls are found by
// position and reordering the XML reassigns them. A node without such children gives an empty
// list.
std::vector<LayerControls> SceneLoader::parseLayerControls(const TiXmlNode* node, PrintOutput&)
{
	static const char* allowed[] = {"layer_control", nullptr};
	checkOnlyElements(*node, allowed);
	std::vector<LayerControls> layers;
	for(const TiXmlElement* c = node->FirstChildElement("layer_control"); c; c = c->NextSiblingElement("layer_control"))
	{
		LayerControls l;
		// The XML calls this value scale; it is a three-component vector stored as the layer's
		// gain.
		l.gain = parseVec3(*c, "scale");
		layers.push_back(l);
	}
	return layers;
}
