#pragma once

#include "graphics/FastSubpixelSplatter.h"
#include "graphics/FilterFunction.h"
#include "graphics/MitchellNetravaliFilterFunction.h"
#include "graphics/Splatter.h"
#include "graphics/ToneMapper.h"
#include "spectral/ColourSpaceConverter.h"
#include "utils/Rect2.h"
#include "utils/Reference.h"
#include "utils/Vec3.h"

#include <string>
#include <vector>

// One named light layer: the gain the driver applies and the layer's name.
struct LayerControls
{
	Vec3<double> gain = Vec3<double>(1.0, 1.0, 1.0);
	std::string name;
};

// Every setting of one render, with its defaults. Filled in turn from the render defaults file, the scene's
// renderer_settings element, the --settings fragment and the command line; then read by the world build, the
// render threads, the samplers and the saving code. Holds counted references to its filters, tone mapper and
// colour-space converter. Not locked: written while the scene loads, read-only during the render.
class RendererSettings
{
public:
	RendererSettings()
	    : splat_filter(new FastSubpixelSplatter())
	    , downsize_filter(new MitchellNetravaliFilterFunction(0.6, 0.2))
	{
	}

	// Renders only the region with corners (x1, y1) and (x2, y2) in output pixels.
	void enableRenderRegion(int x1, int y1, int x2, int y2)
	{
		render_region_enabled = true;
		render_region_x1 = x1;
		render_region_y1 = y1;
		render_region_x2 = x2;
		render_region_y2 = y2;
	}

	// The region in film coordinates: 0 to 1 across the whole film buffer, margins included; (0, 0, 1, 1) when
	// the region is not enabled.
	Rect2<double> computeNormedRenderRegion() const
	{
		if(!render_region_enabled)
			return Rect2<double>(Vec2<double>(0.0, 0.0), Vec2<double>(1.0, 1.0));
		const double w = (double)width + 2.0 * (double)margin;
		const double h = (double)height + 2.0 * (double)margin;
		return Rect2<double>(
		    Vec2<double>((double)render_region_x1 / w, (double)render_region_y1 / h),
		    Vec2<double>(((double)render_region_x2 + 2.0 * margin) / w, ((double)render_region_y2 + 2.0 * margin) / h));
	}

	std::vector<std::string> getLayerNames() const
	{
		std::vector<std::string> names;
		names.reserve(layers.size());
		for(const LayerControls& l : layers)
			names.push_back(l.name);
		return names;
	}

	// Names layer index, growing the list with unnamed unit-gain layers; a negative index is ignored.
	void setLayerName(int index, const std::string& name)
	{
		if(index < 0)
			return;
		if((size_t)index >= layers.size())
			layers.resize((size_t)index + 1);
		layers[(size_t)index].name = name;
	}

	bool bidirectional = true;
	// Paths longer than this are never meant (Russian roulette ends them far sooner), and every builder's length
	// arithmetic stays within an int below it.
	static const int MAX_MAX_DEPTH = 1000000;
	int max_depth = 10000; // at most MAX_MAX_DEPTH; a negative value counts as 0
	bool save_tonemapped_exr = false;
	bool save_untonemapped_exr = false;
	bool save_tvi = false;
	double image_save_period = 10.0;      // seconds
	double halt_time = -1.0;              // seconds; negative: no limit
	double halt_samples_per_pixel = -1.0; // negative: no limit
	double frame_upload_period = 40.0;    // seconds between a network slave's uploads
	int max_num_consec_rejections = 1000; // Metropolis
	bool auto_choose_num_threads = true;
	int num_threads = 1;
	bool cache_trees = true; // keep mesh trees in the on-disk tree cache
	bool metropolis = true;
	bool hybrid = false;
	double large_mutation_prob = 0.4;
	double max_change = 0.01;
	bool logging = true;
	bool polarisation = false;
	double display_period = 10.0;
	static const int MAX_SUPER_SAMPLE_FACTOR = 32;
	int super_sample_factor = 2;     // film samples per output pixel along each axis, 1 to MAX_SUPER_SAMPLE_FACTOR
	int bih_tri_threshold = 1100000; // meshes with fewer triangles get a kd-tree, others a BVH
	bool watermark = false;
	bool aperture_diffraction = false;
	bool post_process_diffraction = true;
	int metropolis_sampler_pairs = 12;
	int metropolis_sampler_points = 2000;
	int margin = 8; // film-buffer border on each side in film pixels; 4 x super_sample_factor once that is read
	int render_region_x1 = 0;
	int render_region_y1 = 0;
	int render_region_x2 = 0;
	int render_region_y2 = 0;
	bool render_region_enabled = false;
	bool render_foreground_alpha = false;
	bool info_overlay = false;
	Reference<ToneMapper> tone_mapper;
	Reference<ColourSpaceConverter> colour_space_converter;
	std::vector<LayerControls> layers; // index = light layer index
	bool verbose = false;
	bool write_aperture_preview = false;
	bool batched = false;
	bool gpu = false;
	int gpu_device_number = -1;
	bool wait_for_slave_frames_on_stop = true;
	bool smart_path_tracer = false;
	bool show_smart_path_tracer_cells = false;
	bool close_gui_on_halt = false;
	Reference<Splatter> splat_filter;
	Reference<FilterFunction> downsize_filter;
	int width = 600; // output picture size in pixels, >= 1
	int height = 450;
};
