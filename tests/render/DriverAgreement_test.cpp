// Every sampler and builder against the path tracer through whole renders of the render driver (heavy, release
// stage): a scene file, rendered per seed in a child process as the console program does, halted by samples per
// pixel, and the un-tone-mapped EXR it saves, compared region by region and as a whole with the path tracer's.
#include "tests/render/DriverAgreement.h"
#include "tests/render/FurnaceScene.h"

#include "integrators/SmartPathTracer.h"
#include "tests/utils/TempDir.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>

using namespace driveragreement;

namespace
{

const int picture_size = 32;
const int grid = 4;
// 32 seeds a side: a region's R, G and B covariance is estimated from the seeds, and with fewer the test's
// threshold climbs fast (at 8 seeds a side one region needs 8 to 21 times its noise to fail, at 32 5 to 6).
const unsigned int num_seeds = 32;
// The samples per pixel in the tables below are those of one seed's render at eight seeds; the renders share
// them among num_seeds seeds, which keeps the noise of the seeds' mean.
const double seed_share = 8.0 / num_seeds;
// Renders of one case at once: the Cornell case, the longest, holds 256 renders of one thread each.
const unsigned int parallel_renders = 8;

// ---- Scenes: the example Cornell box with one object added, an atmosphere over a ground plane, a furnace. ----

std::string constantSpectrum(double v)
{
	return "<constant><uniform><value>" + std::to_string(v) + "</value></uniform></constant>";
}

std::string constantRGB(double r, double g, double b)
{
	std::ostringstream s;
	s << "<constant><rgb><rgb>" << r << " " << g << " " << b << "</rgb></rgb></constant>";
	return s.str();
}

std::string cornellWith(const std::string& objects)
{
	std::ifstream f(TAVRIN_SOURCE_DIR "/examples/cornell/cornell.tvs");
	std::stringstream s;
	s << f.rdbuf();
	std::string text = s.str();
	const size_t end = text.rfind("</scene>");
	return end == std::string::npos ? std::string() : text.substr(0, end) + objects + "</scene>\n";
}

std::string phongMaterial(const std::string& name, double exponent, double r, double g, double b)
{
	return "<material><name>" + name + "</name><phong><diffuse_albedo>" + constantRGB(r, g, b) +
	       "</diffuse_albedo><exponent><constant>" + std::to_string(exponent) +
	       "</constant></exponent><ior>1.5</ior></phong></material>";
}

std::string sphere(const std::string& centre, double radius, const std::string& material)
{
	return "<sphere><center>" + centre + "</center><radius>" + std::to_string(radius) + "</radius><material_name>" +
	       material + "</material_name></sphere>";
}

// A glossy sphere on the short box.
std::string cornellPhong()
{
	return cornellWith(phongMaterial("glossy", 60, 0.2, 0.3, 0.6) + sphere("0.35 -0.3 0.9", 0.3, "glossy"));
}

// The same with the back wall's albedo 1.5 % higher (a material of its own): the two regions it fills read
// 1.4 % to 1.6 % more in every channel, four more about 1 %.
std::string cornellPhongBrighterBackWall()
{
	std::string text = cornellPhong();
	const size_t wall = text.find("<name>back_wall</name>");
	const std::string white = "<used_material_name>white</used_material_name>";
	const size_t use = text.find(white, wall);
	const size_t first_material = text.find("<material>");
	if(wall == std::string::npos || use == std::string::npos || first_material > wall)
		return std::string();
	text.replace(use, white.size(), "<used_material_name>back</used_material_name>");
	return text.insert(first_material, "<material><name>back</name><diffuse><albedo>" +
	                                       constantRGB(0.73 * 1.015, 0.73 * 1.015, 0.73 * 1.015) +
	                                       "</albedo></diffuse></material>");
}

// A unit sphere of nu x nv facets with vertex normals: the shading normals differ from the facets' by up to
// half a facet's angle.
std::string lowPolySphereMesh(const std::string& name, const std::string& material, int nu, int nv)
{
	std::ostringstream s;
	s.precision(6);
	s << "<mesh><name>" << name << "</name><normal_smoothing>true</normal_smoothing><embedded_2><used_material_name>"
	  << material << "</used_material_name>";
	for(int j = 0; j <= nv; ++j)
		for(int i = 0; i < nu; ++i)
		{
			const double th = M_PI * j / nv, ph = 2 * M_PI * i / nu;
			const double x = std::sin(th) * std::cos(ph), y = std::sin(th) * std::sin(ph), z = std::cos(th);
			s << "<v p=\"" << x << " " << y << " " << z << "\" n=\"" << x << " " << y << " " << z << "\"/>";
		}
	for(int j = 0; j < nv; ++j)
		for(int i = 0; i < nu; ++i)
		{
			const int a = j * nu + i, b = j * nu + (i + 1) % nu, c = a + nu, d = b + nu;
			if(j > 0)
				s << "<t v=\"" << a << " " << c << " " << b << "\" m=\"0\"/>";
			if(j < nv - 1)
				s << "<t v=\"" << b << " " << c << " " << d << "\" m=\"0\"/>";
		}
	s << "</embedded_2></mesh>";
	return s.str();
}

// A faceted glossy ball with smooth normals on the floor.
std::string cornellSmoothMesh()
{
	return cornellWith(phongMaterial("shiny", 30, 0.6, 0.5, 0.2) + lowPolySphereMesh("ball", "shiny", 8, 5) +
	                   "<model><mesh_name>ball</mesh_name><pos>-0.45 -0.45 0.3</pos><scale>0.3</scale></model>");
}

// A rough glass sphere on the short box.
std::string cornellRoughGlass()
{
	return cornellWith("<medium><name>glass</name><basic><ior>1.5</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
	                   "<absorption_coefficient_spectrum><uniform><value>0</value></uniform>"
	                   "</absorption_coefficient_spectrum></basic></medium>"
	                   "<material><name>rough</name><glossy_transparent><exponent><constant>100</constant></exponent>"
	                   "<internal_medium_name>glass</internal_medium_name></glossy_transparent></material>" +
	                   sphere("0.35 -0.3 0.9", 0.3, "rough"));
}

// A floating ball of fog that scatters blue ten times more than red, behind an index-matched boundary.
std::string cornellChromaticFog()
{
	return cornellWith(
	    "<medium><name>fog</name><basic><ior>1</ior><cauchy_b_coeff>0</cauchy_b_coeff>"
	    "<absorption_coefficient_spectrum><uniform><value>0.2</value></uniform></absorption_coefficient_spectrum>"
	    "<subsurface_scattering><scattering_coefficient_spectrum><regular_tabulated><start_wavelength>400"
	    "</start_wavelength><end_wavelength>700</end_wavelength><num_values>2</num_values><values>5 0.5</values>"
	    "</regular_tabulated></scattering_coefficient_spectrum><phase_function><uniform/></phase_function>"
	    "</subsurface_scattering></basic></medium>"
	    "<material><name>fogball</name><specular><internal_medium_name>fog</internal_medium_name></specular>"
	    "</material>" +
	    sphere("0.1 -0.4 1.1", 0.45, "fogball"));
}

// An emitting sphere filling a fifth of the picture in front of the boxes, beside the ceiling light that is
// also seen directly.
std::string cornellVisibleLight()
{
	return cornellWith("<material><name>lamp</name><diffuse><albedo>" + constantSpectrum(0.5) +
	                   "</albedo><base_emission>" + constantSpectrum(1) + "</base_emission><emission>" +
	                   constantSpectrum(3) + "</emission></diffuse></material>" + sphere("0.1 -0.6 0.9", 0.45, "lamp"));
}

// The Earth's atmosphere over a grey ground plane, lit by a glowing sphere 19 km away and 9 km up; the camera
// stands 2 m above the ground looking at the horizon.
std::string atmosphere()
{
	return R"(<?xml version="1.0" encoding="utf-8"?>
<scene>
	<tonemapping><linear><scale>1</scale></linear></tonemapping>
	<camera><pos>0 0 2</pos><forwards>0 0.995037 0.0995037</forwards><up>0 -0.0995037 0.995037</up>
		<aperture_radius>1e-4</aperture_radius><focus_distance>1000</focus_distance><sensor_width>0.036</sensor_width>
		<lens_sensor_dist>0.03</lens_sensor_dist><white_balance>E</white_balance></camera>
	<medium><name>air</name><atmosphere><center>0 0 -6378135</center><turbidity>2.5</turbidity></atmosphere></medium>
	<material><name>sky_boundary</name><specular><internal_medium_name>air</internal_medium_name></specular></material>
	<sphere><center>0 0 -6378135</center><radius>6428135</radius><material_name>sky_boundary</material_name></sphere>
	<material><name>ground</name><diffuse><albedo>)" +
	       constantSpectrum(0.3) + R"(</albedo></diffuse></material>
	<mesh><name>ground</name><normal_smoothing>false</normal_smoothing><embedded_2>
		<used_material_name>ground</used_material_name>
		<v p="-20000 -20000 0"/><v p="20000 -20000 0"/><v p="20000 20000 0"/><v p="-20000 20000 0"/>
		<t v="0 1 2" m="0"/><t v="0 2 3" m="0"/></embedded_2></mesh>
	<model><mesh_name>ground</mesh_name><pos>0 0 0</pos><scale>1</scale></model>
	<material><name>sun</name><diffuse><albedo>)" +
	       constantSpectrum(0.5) + "</albedo><base_emission>" + constantSpectrum(1) + "</base_emission><emission>" +
	       constantSpectrum(1e3) + R"(</emission></diffuse></material>
	<sphere><center>12000 -12000 9000</center><radius>5000</radius><material_name>sun</material_name></sphere>
</scene>
)";
}

// A diffuse sphere of albedo 0.5 under a uniform background.
std::string furnace()
{
	return furnaceSphereScene(picture_size, picture_size);
}

// ---- Modes: the render settings that choose the sampler and builder. ----

struct Mode
{
	const char* name;
	const char* settings;
	double spp; // halt samples per pixel of one seed's render
	bool smart_path_tracer_counts = false;
};

const char* const pt_settings =
    "<metropolis>false</metropolis><bidirectional>false</bidirectional><hybrid>false</hybrid><batched>false</batched>";

const Mode path_tracer{"path tracer", pt_settings, 0};
const Mode bidirectional{"bidirectional",
                         "<metropolis>false</metropolis><bidirectional>true</bidirectional><hybrid>false</hybrid>"
                         "<batched>false</batched>",
                         150};
const Mode metropolis_uni{"Metropolis, unidirectional",
                          "<metropolis>true</metropolis><bidirectional>false</bidirectional><hybrid>false</hybrid>"
                          "<batched>false</batched>",
                          600};
const Mode metropolis_bidi{"Metropolis, bidirectional",
                           "<metropolis>true</metropolis><bidirectional>true</bidirectional><hybrid>false</hybrid>"
                           "<batched>false</batched>",
                           300};
const Mode hybrid{"hybrid",
                  "<metropolis>false</metropolis><bidirectional>false</bidirectional><hybrid>true</hybrid>"
                  "<batched>false</batched>",
                  400};
// The batched path tracer at its default batch size.
const Mode batched{"batched",
                   "<metropolis>false</metropolis><bidirectional>false</bidirectional><hybrid>false</hybrid>"
                   "<batched>true</batched>",
                   300};
const Mode smart{"smart path tracer",
                 "<smart_path_tracer>true</smart_path_tracer><metropolis>false</metropolis>"
                 "<bidirectional>false</bidirectional><hybrid>false</hybrid><batched>false</batched>",
                 300, true};

// The mode with factor times its samples per pixel, where its regions are too noisy to see a 1.5 % bias.
Mode longer(Mode m, double factor)
{
	m.spp *= factor;
	return m;
}

struct SceneCase
{
	const char* name;
	std::string (*scene)();
	int max_depth;
	double reference_spp;
	double mode_spp_scale; // of every mode's samples per pixel, for scenes slower to trace
	std::vector<Mode> modes;
	// When set, every mode's picture (the reference's too) must also show the centre at this fraction of the
	// same pixels without the object (a path-traced render of the scene less its object elements): a convex
	// diffuse object under a uniform background reflects albedo times the background.
	double furnace_albedo = 0;
	// When set, the scene with one material changed by 1.5 %: every mode's pictures, held against the path
	// tracer's of this scene, must fail the comparison (the suite sees a bias of that size in one material);
	// and every mode's own pictures with region brighter_region (ry * grid + rx) alone 1.5 % brighter must fail
	// against the path tracer's (the suite sees a bias of that size confined to one region).
	std::string (*mutated)() = nullptr;
	int brighter_region = 0;
};

// The picture with the pixels of region (ry * grid + rx) times factor.
Picture brighterRegion(Picture p, int region, double factor)
{
	for(int y = 0; y < p.height; ++y)
		for(int x = 0; x < p.width; ++x)
			if((y * grid / p.height) * grid + x * grid / p.width == region)
				for(int c = 0; c < 3; ++c)
					p.rgb[((size_t)y * p.width + x) * 3 + c] *= (float)factor;
	return p;
}

// The mean of the G channel in the centre 8 x 8 pixels.
double centreMean(const Picture& p)
{
	double sum = 0;
	for(int y = p.height / 2 - 4; y < p.height / 2 + 4; ++y)
		for(int x = p.width / 2 - 4; x < p.width / 2 + 4; ++x)
			sum += p.rgb[((size_t)y * p.width + x) * 3 + 1];
	return sum / 64;
}

std::string caseName(const ::testing::TestParamInfo<SceneCase>& info)
{
	return info.param.name;
}

void PrintTo(const SceneCase& c, std::ostream* os)
{
	*os << c.name;
}

// ---- Rendering. ----

struct RenderJob
{
	std::string dir;
	std::vector<std::string> args;
	bool smart_counts;
	pid_t pid = -1;
	double cpu_seconds = 0;
	int status = -1;
};

// Runs the jobs, at most parallel_renders at once, and records each one's exit status and CPU time.
void runJobs(std::vector<RenderJob>& jobs)
{
	size_t next = 0, running = 0, done = 0;
	while(done < jobs.size())
	{
		while(running < parallel_renders && next < jobs.size())
		{
			RenderJob& j = jobs[next++];
			std::filesystem::create_directories(j.dir + "/appdata");
			const std::string spt_cells = j.dir + "/cells.png", spt_density = j.dir + "/density.png";
			j.pid = startDriverRender(j.args, j.dir + "/appdata", 1, j.dir + "/out.txt", j.dir + "/err.txt",
			                          [&]
			                          {
				                          if(!j.smart_counts)
					                          return;
				                          // The preprocess at a size that keeps it to a fraction of a second.
				                          SmartPT::SmartPathTracer::Counts& c =
				                              SmartPT::SmartPathTracer::defaultCounts();
				                          c.num_eye_paths = 100;
				                          c.num_light_paths = 100000;
				                          c.cell_plot_path = spt_cells;
				                          c.density_plot_path = spt_density;
			                          });
			++running;
		}
		int wstatus = 0;
		struct rusage usage;
		const pid_t pid = wait4(-1, &wstatus, 0, &usage);
		if(pid < 0)
			break;
		for(RenderJob& j : jobs)
			if(j.pid == pid)
			{
				j.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
				j.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
				                1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
				j.pid = -1;
				--running;
				++done;
			}
	}
}

std::string readText(const std::string& path)
{
	std::ifstream f(path);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

class DriverAgreement : public ::testing::TestWithParam<SceneCase>
{
};

TEST_P(DriverAgreement, EveryModeMatchesThePathTracerRegionByRegion)
{
	const SceneCase& sc = GetParam();
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string scene_path = tmp.path + "/scene.tvs";
	const std::string scene_text = sc.scene();
	ASSERT_FALSE(scene_text.empty());
	std::ofstream(scene_path) << scene_text;

	// Job m * num_seeds + k: mode m (0 the reference), seed k.
	std::vector<Mode> modes{path_tracer};
	modes.insert(modes.end(), sc.modes.begin(), sc.modes.end());
	std::vector<RenderJob> jobs;
	for(size_t m = 0; m < modes.size(); ++m)
		for(unsigned int k = 0; k < num_seeds; ++k)
		{
			RenderJob j;
			j.dir = tmp.path + "/" + std::to_string(m) + "_" + std::to_string(k);
			const double spp = seed_share * (m == 0 ? sc.reference_spp : modes[m].spp * sc.mode_spp_scale);
			const std::string settings =
			    std::string(modes[m].settings) + "<width>" + std::to_string(picture_size) + "</width><height>" +
			    std::to_string(picture_size) + "</height><super_sample_factor>1</super_sample_factor><max_depth>" +
			    std::to_string(sc.max_depth) + "</max_depth><halt_samples_per_pixel>" + std::to_string(spp) +
			    "</halt_samples_per_pixel><halt_time>-1</halt_time><image_save_period>1e6</image_save_period>"
			    "<save_untonemapped_exr>true</save_untonemapped_exr>";
			j.args = {scene_path,
			          "-t",
			          "1",
			          "-seed",
			          std::to_string(1 + 1000 * m + 10 * k),
			          "-o",
			          j.dir + "/p.png",
			          "-uexro",
			          j.dir + "/u.exr",
			          "--settings",
			          settings};
			j.smart_counts = modes[m].smart_path_tracer_counts;
			jobs.push_back(j);
		}
	// The background alone, for the furnace check: the scene less its sphere, path traced.
	double background_centre = 0;
	if(sc.furnace_albedo > 0)
	{
		std::string empty = scene_text;
		const size_t b = empty.find("<sphere>"), e = empty.find("</sphere>");
		ASSERT_NE(e, std::string::npos);
		empty.erase(b, e + 9 - b);
		std::ofstream(tmp.path + "/empty.tvs") << empty;
		RenderJob j = jobs[0];
		j.dir = tmp.path + "/empty";
		j.args[0] = tmp.path + "/empty.tvs";
		for(std::string& a : j.args)
			if(a.rfind(jobs[0].dir, 0) == 0)
				a = j.dir + a.substr(jobs[0].dir.size());
		jobs.push_back(j);
	}
	// The path tracer over the mutated scene, with seeds of its own.
	const size_t first_mutated = jobs.size();
	if(sc.mutated)
	{
		const std::string mutated_text = sc.mutated();
		ASSERT_FALSE(mutated_text.empty());
		ASSERT_NE(mutated_text, scene_text);
		std::ofstream(tmp.path + "/mutated.tvs") << mutated_text;
		for(unsigned int k = 0; k < num_seeds; ++k)
		{
			RenderJob j = jobs[k];
			j.dir = tmp.path + "/mutated_" + std::to_string(k);
			j.args[0] = tmp.path + "/mutated.tvs";
			for(std::string& a : j.args)
				if(a.rfind(jobs[k].dir, 0) == 0)
					a = j.dir + a.substr(jobs[k].dir.size());
			j.args[4] = std::to_string(7 + 10 * k);
			jobs.push_back(j);
		}
	}
	runJobs(jobs);
	if(sc.furnace_albedo > 0)
	{
		ASSERT_EQ(jobs[first_mutated - 1].status, 0) << readText(jobs[first_mutated - 1].dir + "/err.txt");
		background_centre = centreMean(readEXR(jobs[first_mutated - 1].dir + "/u.exr"));
		ASSERT_GT(background_centre, 0);
	}

	std::vector<PictureStats> stats;
	std::vector<double> cpu(modes.size(), 0.0);
	for(size_t m = 0; m < modes.size(); ++m)
	{
		std::vector<Picture> pictures;
		for(unsigned int k = 0; k < num_seeds; ++k)
		{
			const RenderJob& j = jobs[m * num_seeds + k];
			cpu[m] += j.cpu_seconds;
			ASSERT_EQ(j.status, 0) << modes[m].name << ": " << readText(j.dir + "/err.txt");
			pictures.push_back(readEXR(j.dir + "/u.exr"));
			ASSERT_EQ(pictures.back().width, picture_size);
			ASSERT_EQ(pictures.back().height, picture_size);
		}
		stats.push_back(pictureStats(pictures, grid));
		if(sc.furnace_albedo > 0)
		{
			std::vector<double> ratios;
			for(const Picture& p : pictures)
				ratios.push_back(centreMean(p) / background_centre);
			const auto [ratio, var] = meanAndVarianceOfMean(ratios);
			std::cout << sc.name << ", " << modes[m].name << ": centre over background " << ratio << " +- "
			          << std::sqrt(var) << " (albedo " << sc.furnace_albedo << ")" << std::endl;
			EXPECT_LE(std::fabs(ratio - sc.furnace_albedo), 0.01 * sc.furnace_albedo + 3 * std::sqrt(var))
			    << sc.name << ", " << modes[m].name << ": centre over background " << ratio << " +- " << std::sqrt(var);
		}
	}
	ASSERT_GT(stats[0].whole_mean[1], 0) << "the reference is black";
	std::cout << sc.name << ", " << modes[0].name << " reference: " << cpu[0] << " CPU s" << std::endl;
	for(size_t m = 1; m < modes.size(); ++m)
	{
		const PictureComparison c = comparePictures(stats[m], stats[0]);
		std::cout << sc.name << ", " << modes[m].name << " (" << cpu[m] << " CPU s): " << c.report << std::endl;
		EXPECT_TRUE(c.pass) << sc.name << ", " << modes[m].name << ": " << c.report;
	}
	if(!sc.mutated)
		return;
	// Every mode's pictures with one region 1.5 % brighter, and nothing else changed, must fail.
	for(size_t m = 1; m < modes.size(); ++m)
	{
		std::vector<Picture> pictures;
		for(unsigned int k = 0; k < num_seeds; ++k)
			pictures.push_back(
			    brighterRegion(readEXR(jobs[m * num_seeds + k].dir + "/u.exr"), sc.brighter_region, 1.015));
		const PictureComparison c = comparePictures(pictureStats(pictures, grid), stats[0]);
		std::cout << sc.name << ", " << modes[m].name << " with region (" << sc.brighter_region % grid << ", "
		          << sc.brighter_region / grid << ") 1.5 % brighter: " << c.report << std::endl;
		EXPECT_FALSE(c.pass) << sc.name << ", " << modes[m].name << " does not see region ("
		                     << sc.brighter_region % grid << ", " << sc.brighter_region / grid
		                     << ") 1.5 % brighter: " << c.report;
	}
	std::vector<Picture> mutated;
	for(size_t j = first_mutated; j < jobs.size(); ++j)
	{
		ASSERT_EQ(jobs[j].status, 0) << readText(jobs[j].dir + "/err.txt");
		mutated.push_back(readEXR(jobs[j].dir + "/u.exr"));
	}
	const PictureStats mutated_stats = pictureStats(mutated, grid);
	for(size_t m = 0; m < modes.size(); ++m)
	{
		const PictureComparison c = comparePictures(stats[m], mutated_stats);
		std::cout << sc.name << ", " << modes[m].name
		          << " against the scene with a 1.5 % brighter back wall: " << c.report << std::endl;
		EXPECT_FALSE(c.pass) << sc.name << ", " << modes[m].name
		                     << " does not see a 1.5 % brighter back wall: " << c.report;
	}
}

// Each scene with the modes whose faults it shows.
const SceneCase scene_cases[] = {
    {"CornellPhong",
     cornellPhong,
     9,
     600,
     1,
     // Region (0, 1), the left wall's upper half, sees a change of 1 % or less in every mode at these lengths.
     {bidirectional, longer(metropolis_uni, 48), longer(metropolis_bidi, 5), longer(hybrid, 8), batched, smart},
     0,
     cornellPhongBrighterBackWall,
     4},
    {"SmoothNormalMesh", cornellSmoothMesh, 9, 600, 1, {bidirectional, metropolis_bidi, batched}},
    {"RoughGlass", cornellRoughGlass, 9, 600, 1, {bidirectional, metropolis_uni, metropolis_bidi}},
    {"ChromaticFog", cornellChromaticFog, 9, 600, 1, {bidirectional, metropolis_uni, metropolis_bidi, hybrid, batched}},
    {"Atmosphere", atmosphere, 6, 300, 0.3, {bidirectional, batched}},
    // Every mode takes max_depth as the same bound on the path length.
    {"ShortMaxDepth", cornellPhong, 3, 600, 1, {bidirectional, metropolis_uni, hybrid, batched}},
    {"VisibleLight", cornellVisibleLight, 9, 600, 1, {bidirectional, metropolis_uni, metropolis_bidi, hybrid}},
    {"WhiteFurnace", furnace, 9, 300, 0.5, {bidirectional, metropolis_uni, metropolis_bidi, hybrid, batched}, 0.5},
};

INSTANTIATE_TEST_SUITE_P(Scenes, DriverAgreement, ::testing::ValuesIn(scene_cases), caseName);

} // namespace
