// Scenes that once crashed or hung the console program: each must end on its own, in a few seconds,
// with exit status 0 or one error naming the file. Every run is bounded; a run that outlives its bound
// is killed and reported as hung.
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace
{

struct BoundedResult
{
	ProgramResult result;
	bool hung = false;
};

// Waits at most seconds for a started program, then kills it.
BoundedResult finishWithin(pid_t pid, double seconds, const std::string& out_path, const std::string& err_path)
{
	BoundedResult r;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
	int wstatus = 0;
	while(waitpid(pid, &wstatus, WNOHANG) == 0)
	{
		if(std::chrono::steady_clock::now() > deadline)
		{
			r.hung = true;
			kill(pid, SIGKILL);
			waitpid(pid, &wstatus, 0);
			break;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	r.result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
	r.result.out = readWholeFile(out_path);
	r.result.err = readWholeFile(err_path);
	return r;
}

// A small sphere in front of a uniform background, rendered for one sample per pixel on one thread.
std::string sceneText(const std::string& albedo, const std::string& extra = "")
{
	return "<?xml version=\"1.0\" encoding=\"utf-8\"?><scene><renderer_settings><width>8</width><height>6</height>"
	       "<halt_samples_per_pixel>1</halt_samples_per_pixel><metropolis>false</metropolis>"
	       "<bidirectional>false</bidirectional></renderer_settings>"
	       "<tonemapping><linear><scale>1</scale></linear></tonemapping>"
	       "<camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.001</aperture_radius>"
	       "<focus_distance>3</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</"
	       "lens_sensor_dist>"
	       "<white_balance>E</white_balance></camera>"
	       "<background><spectrum><uniform><value>1</value></uniform></spectrum></background>"
	       "<material><name>m</name><diffuse>" +
	       albedo +
	       "</diffuse></material><sphere><center>0 0 0</center><radius>1</radius>"
	       "<material_name>m</material_name></sphere>" +
	       extra + "</scene>";
}

const char* const constant_albedo = "<albedo><constant><uniform><value>0.5</value></uniform></constant></albedo>";

std::string shaderAlbedo(const std::string& program)
{
	return "<albedo><shader><shader>" + program + "</shader></shader></albedo>";
}

class ConsoleHostileScene : public ::testing::Test
{
protected:
	ConsoleHostileScene() { std::filesystem::create_directories(xdg()); }

	std::string xdg() const { return dir.path + "/xdg"; }

	std::string writeFile(const std::string& name, const std::string& text)
	{
		const std::string path = dir.path + "/" + name;
		std::ofstream(path) << text;
		return path;
	}

	pid_t start(const std::vector<std::string>& args)
	{
		return startProgram(TAVRIN_CONSOLE_EXE, args, {{"XDG_DATA_HOME", xdg()}}, outPath(), errPath());
	}

	BoundedResult finish(pid_t pid, double seconds) { return finishWithin(pid, seconds, outPath(), errPath()); }

	// Renders the scene file on one thread, at most seconds long.
	BoundedResult render(const std::string& scene, double seconds)
	{
		return finish(start({scene, "-t", "1", "-o", dir.path + "/out.png"}), seconds);
	}

	std::string outPath() const { return dir.path + "/stdout.txt"; }
	std::string errPath() const { return dir.path + "/stderr.txt"; }
	std::string logPath() const { return xdg() + "/Tavrin Renderer/log.txt"; }

	// Waits until the program's log holds the text (the log is flushed at every line, standard output, a file
	// here, only when its buffer fills); false when it never came.
	bool waitForLog(const std::string& text) const
	{
		for(int i = 0; i < 30000; ++i) // at least kProgramHangSeconds
		{
			if(readWholeFile(logPath()).find(text) != std::string::npos)
				return true;
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		return false;
	}

	struct StoppedBuild
	{
		BoundedResult r;
		std::string log_at_signal; // the log when the stop was sent
	};

	// Once the log holds the text, freezes the program (SIGSTOP), sends the stop and lets it go on, so that
	// the stop lands at that point of the build however late this thread is; then waits for the end: the
	// program must end by itself, having stopped while building the scene, with exit status 0.
	StoppedBuild stopOnceLogged(pid_t pid, const std::string& text)
	{
		const bool seen = waitForLog(text);
		int wstatus = 0;
		const bool frozen = kill(pid, SIGSTOP) == 0 && waitpid(pid, &wstatus, WUNTRACED) == pid && WIFSTOPPED(wstatus);
		StoppedBuild b;
		b.log_at_signal = readWholeFile(logPath());
		kill(pid, SIGTERM);
		kill(pid, SIGCONT);
		b.r = finish(pid, kProgramHangSeconds);
		EXPECT_TRUE(seen) << readWholeFile(logPath());
		EXPECT_TRUE(frozen);
		EXPECT_EQ(b.log_at_signal.find("Starting render thread."), std::string::npos) << "the build ended first";
		EXPECT_FALSE(b.r.hung) << b.r.result.out;
		EXPECT_EQ(b.r.result.status, 0) << b.r.result.out << b.r.result.err;
		const std::string printed = readWholeFile(logPath());
		EXPECT_NE(printed.find("Stopped while building the scene."), std::string::npos) << printed;
		EXPECT_EQ(printed.find("Starting render thread."), std::string::npos) << printed;
		return b;
	}

	TempDir dir;
};

TEST_F(ConsoleHostileScene, ShaderSceneRendersAndExitsZero)
{
	const BoundedResult r =
	    render(writeFile("shader.tvs", sceneText(shaderAlbedo("def eval(vec3 pos) vec3 : vec3(0.5, 0.5, 0.5)"))),
	           kProgramHangSeconds);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
	EXPECT_TRUE(std::filesystem::is_regular_file(dir.path + "/out.png")) << r.result.out;
}

// 40,000 levels overflowed the parser's stack: the process died without a word.
TEST_F(ConsoleHostileScene, DeeplyNestedSceneIsRefusedNamingTheFile)
{
	std::string text = sceneText(constant_albedo);
	const std::string open = "<renderer_settings>";
	std::string nested;
	for(int i = 0; i < 40000; ++i)
		nested += "<a>";
	for(int i = 0; i < 40000; ++i)
		nested += "</a>";
	text.insert(text.find(open), "<metadata>" + nested + "</metadata>");
	const std::string scene = writeFile("nested.tvs", text);
	const BoundedResult r = render(scene, kProgramHangSeconds);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
	EXPECT_NE(r.result.err.find("'" + scene + "': elements are nested more than 1000 levels deep"), std::string::npos)
	    << r.result.out << r.result.err;
}

std::string externalMesh(const std::string& path)
{
	return "<mesh><name>ext</name><normal_smoothing>false</normal_smoothing><external><path>" + path +
	       "</path></external></mesh><model><pos>0 0 0</pos><scale>0.5</scale><mesh_name>ext</mesh_name></model>";
}

// Opening a FIFO for reading waits for a writer: each reference blocked the load until the process was killed.
TEST_F(ConsoleHostileScene, FifoReferencesAreRefusedNamingThePath)
{
	struct Case
	{
		const char* fifo;
		std::string albedo, extra;
	};
	const std::string textured = "<texture><path>fifo.png</path><uv_set>default</uv_set><exponent>1</exponent>"
	                             "</texture><albedo><texture><texture_index>0</texture_index></texture></albedo>";
	const Case cases[] = {
	    {"fifo.png", textured, ""},
	    {"fifo.brdf", constant_albedo,
	     "<material><name>measured</name><measured><path>fifo.brdf</path></measured></material>"},
	    {"fifo.obj", constant_albedo, externalMesh("fifo.obj")},
	    {"fifo.ply", constant_albedo, externalMesh("fifo.ply")},
	    {"fifo.3ds", constant_albedo, externalMesh("fifo.3ds")},
	    {"fifo.tvmesh", constant_albedo, externalMesh("fifo.tvmesh")},
	    {"fifo.tvs", constant_albedo, "<include><pathname>fifo.tvs</pathname></include>"},
	};
	for(const Case& c : cases)
	{
		const std::string fifo = dir.path + "/" + c.fifo;
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		const BoundedResult r = render(writeFile("fifo_scene.tvs", sceneText(c.albedo, c.extra)), kProgramHangSeconds);
		std::filesystem::remove(fifo);
		ASSERT_FALSE(r.hung) << c.fifo << "\n" << r.result.out;
		EXPECT_EQ(r.result.status, 1) << c.fifo << "\n" << r.result.out << r.result.err;
		EXPECT_NE(r.result.err.find(fifo), std::string::npos) << c.fifo << "\n" << r.result.err;
	}
}

// Data files and render images named as FIFOs: each blocked its open until the process was killed.
TEST_F(ConsoleHostileScene, FifoDataFilesAndRenderImagesAreRefusedNamingThePath)
{
	const std::string fifo = dir.path + "/fifo.dat";
	const std::string out = dir.path + "/out.png";
	const std::string metal = "<material><name>metal</name><phong><exponent><constant>10</constant></exponent>"
	                          "<nk_data>" +
	                          fifo + "</nk_data></phong></material>";
	const std::string response = "<tonemapping><camera><response_function_path>" + fifo +
	                             "</response_function_path><ev_adjust>0</ev_adjust><film_iso>100</film_iso></camera>"
	                             "</tonemapping>";
	const std::string plain = writeFile("plain.tvs", sceneText(constant_albedo));
	const struct
	{
		const char* what;
		std::vector<std::string> args;
	} cases[] = {
	    {"nk_data", {writeFile("metal.tvs", sceneText(constant_albedo, metal)), "-t", "1", "-o", out}},
	    {"response_function_path",
	     {writeFile("response.tvs", sceneText(constant_albedo, response)), "-t", "1", "-o", out}},
	    {"-r", {plain, "-t", "1", "-o", out, "-r", fifo}},
	    {"--tonemap", {"--tonemap", plain, fifo, out}},
	};
	for(const auto& c : cases)
	{
		ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
		const BoundedResult r = finish(start(c.args), 30);
		std::filesystem::remove(fifo);
		EXPECT_FALSE(r.hung) << c.what << "\n" << r.result.out;
		EXPECT_EQ(r.result.status, 1) << c.what << "\n" << r.result.out << r.result.err;
		// "--tonemap" reports on standard output.
		EXPECT_NE((r.result.err + r.result.out).find("'" + fifo + "' for reading: it is not a regular file."),
		          std::string::npos)
		    << c.what << "\n"
		    << r.result.out << r.result.err;
	}
}

// Values beyond what their types hold: counts that overflowed or sized gigabyte tables from a few bytes, and
// coefficients that became infinite as floats (a camera inside such a medium scattered in place for ever).
TEST_F(ConsoleHostileScene, ValuesBeyondTheirTypesAreRefusedNamingTheFile)
{
	const auto medium = [](const std::string& basic)
	{
		return "<medium><name>fog</name><basic><ior>1</ior><cauchy_b_coeff>0</cauchy_b_coeff>" + basic +
		       "</basic></medium>";
	};
	const auto metal = [](const std::string& nk)
	{
		return "<material><name>metal</name><phong><exponent><constant>10</constant></exponent><nk_data>" + nk +
		       "</nk_data></phong></material>";
	};
	// Shallow but huge: each function adds 250 terms to the one before.
	std::string huge = "def f0(real x) real : x";
	std::string terms;
	for(int k = 0; k < 250; ++k)
		terms += " + x";
	for(int i = 1; i < 2500; ++i)
		huge += "\ndef f" + std::to_string(i) + "(real x) real : f" + std::to_string(i - 1) + "(x)" + terms;
	huge += "\ndef eval(vec3 pos) vec3 : vec3(f2499(e0(pos)), 0.5, 0.5)";
	const std::string max_count = writeFile("max.nk", "1 1.5 3.5 2147483647\n0.2 4.0\n");
	const std::string billion = writeFile("billion.nk", "1 1.5 3.5 1000000000\n0.2 4.0\n");
	const struct
	{
		const char* name;
		std::string extra, settings, expected;
	} cases[] = {
	    {"nk_data count 2^31 - 1", metal(max_count), "",
	     "Error processing file '" + max_count +
	         "': its 2147483647 intervals need more rows than the remaining 9 bytes hold."},
	    {"nk_data count 1e9", metal(billion), "",
	     "Error processing file '" + billion +
	         "': its 1000000000 intervals need more rows than the remaining 9 bytes hold."},
	    {"absorption 1e39",
	     medium("<absorption_coefficient_spectrum><uniform><value>1e39</value></uniform></"
	            "absorption_coefficient_spectrum>"),
	     "",
	     "Spectrum value 'value' 1.00000E+39 does not fit a float (magnitude at most 3.40282E+38).  (In element "
	     "'absorption_coefficient_spectrum', around line 1, column "},
	    {"rgb gamma -2^31",
	     medium("<absorption_coefficient_spectrum><uniform><value>0</value></uniform></absorption_coefficient_spectrum>"
	            "<subsurface_scattering><scattering_coefficient_spectrum><rgb><rgb>0.5 0.5 0.5</rgb><gamma>-2147483648"
	            "</gamma></rgb></scattering_coefficient_spectrum><phase_function><uniform/></phase_function>"
	            "</subsurface_scattering>"),
	     "",
	     "The rgb spectrum 5.00000E-01 to the power gamma -2.14748E+09 does not fit a float.  (In element "
	     "'scattering_coefficient_spectrum', around line 1, column "},
	    {"super_sample_factor 1e9", "", "<super_sample_factor>1000000000</super_sample_factor>",
	     "super_sample_factor must be between 1 and 32, got 1000000000.  (In element 'super_sample_factor'"},
	    {"shader of 1.2 million terms",
	     "<material><name>huge</name><diffuse>" + shaderAlbedo(huge) + "</diffuse></material>", "",
	     "Error while building the shader of material 'huge' in '" + dir.path +
	         "/values.tvs': Parser: Program too large: more than 1000000 expression nodes (line "},
	};
	for(const auto& c : cases)
	{
		std::string text = sceneText(constant_albedo, c.extra);
		text.insert(text.find("<width>"), c.settings);
		const std::string scene = writeFile("values.tvs", text);
		const BoundedResult r = render(scene, 60);
		EXPECT_FALSE(r.hung) << c.name << "\n" << r.result.out;
		EXPECT_EQ(r.result.status, 1) << c.name << "\n" << r.result.out << r.result.err;
		EXPECT_NE(r.result.err.find(c.expected), std::string::npos) << c.name << "\n" << r.result.err;
		// The medium's values come with the file that holds them.
		if(c.extra.rfind("<medium>", 0) == 0)
		{
			EXPECT_NE(r.result.err.find(" of '" + scene + "')"), std::string::npos) << c.name << "\n" << r.result.err;
		}
	}
}

// A cached tree that is not a regular file is not read: the tree is built again and the cache entry replaced.
TEST_F(ConsoleHostileScene, FifoInTheTreeCacheIsRebuilt)
{
	// A grid of 2048 triangles: enough for its kd-tree to be cached.
	std::string obj = "usemtl m\n";
	const int n = 32;
	for(int y = 0; y <= n; ++y)
		for(int x = 0; x <= n; ++x)
			obj += "v " + std::to_string(x / (double)n - 0.5) + " 0 " + std::to_string(y / (double)n - 0.5) + "\n";
	for(int y = 0; y < n; ++y)
		for(int x = 0; x < n; ++x)
		{
			const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 1, d = c + 1;
			obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(d) + "\nf " +
			       std::to_string(a) + " " + std::to_string(d) + " " + std::to_string(c) + "\n";
		}
	writeFile("grid.obj", obj);
	const std::string scene = writeFile("grid.tvs", sceneText(constant_albedo, externalMesh("grid.obj")));
	const BoundedResult first = render(scene, kProgramHangSeconds);
	ASSERT_FALSE(first.hung);
	ASSERT_EQ(first.result.status, 0) << first.result.out << first.result.err;
	std::vector<std::string> cached;
	for(const auto& e : std::filesystem::recursive_directory_iterator(xdg()))
		if(e.path().extension() == ".tre")
			cached.push_back(e.path().string());
	ASSERT_EQ(cached.size(), 1u);
	std::filesystem::remove(cached[0]);
	ASSERT_EQ(mkfifo(cached[0].c_str(), 0600), 0);

	const BoundedResult second = render(scene, kProgramHangSeconds);
	ASSERT_FALSE(second.hung) << second.result.out;
	EXPECT_EQ(second.result.status, 0) << second.result.out << second.result.err;
	EXPECT_NE(second.result.out.find("'" + cached[0] + "' is not a regular file"), std::string::npos)
	    << second.result.out;
	EXPECT_TRUE(std::filesystem::is_regular_file(cached[0]));
}

// Calls that double at each of 40 levels: 2^40 calls per shading point ran for hours, and a stop did not end
// them. The program is refused when it is built.
TEST_F(ConsoleHostileScene, ShaderOfUnboundedCostIsRefusedNamingTheMaterial)
{
	std::string program = "def d0(vec3 p) vec3 : p\n";
	for(int i = 1; i <= 40; ++i)
		program += "def d" + std::to_string(i) + "(vec3 p) vec3 : d" + std::to_string(i - 1) + "(p) + d" +
		           std::to_string(i - 1) + "(p)\n";
	program += "def eval(vec3 pos) vec3 : d40(pos)";
	const std::string scene = writeFile("costly.tvs", sceneText(shaderAlbedo(program)));
	const BoundedResult r = render(scene, kProgramHangSeconds);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
	EXPECT_NE(r.result.err.find("Error while building the shader of material 'm' in '" + scene +
	                            "': Function eval(vec3) may run more than 1000000 operations per evaluation"),
	          std::string::npos)
	    << r.result.err;
}

// A quad of two triangles that every one of its subdivision levels splits.
std::string splitQuad(int levels)
{
	return "<mesh><name>quad</name><normal_smoothing>false</normal_smoothing><max_num_subdivisions>" +
	       std::to_string(levels) +
	       "</max_num_subdivisions><view_dependent_subdivision>false</view_dependent_subdivision>"
	       "<subdivide_curvature_threshold>0</subdivide_curvature_threshold><embedded_2>"
	       "<used_material_name>m</used_material_name><v p=\"-1 0 -1\"/><v p=\"1 0 -1\"/><v p=\"1 0 1\"/>"
	       "<v p=\"-1 0 1\"/><t v=\"0 1 2\" m=\"0\"/><t v=\"0 2 3\" m=\"0\"/></embedded_2></mesh>"
	       "<model><pos>0 0 0</pos><scale>1</scale><mesh_name>quad</mesh_name></model>";
}

size_t occurrences(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
		++n;
	return n;
}

// Each subdivision level takes about four times as long as the one before (the last of the ten some seconds): a
// stop during a level ends the process within that level or the next, before it completes any level begun after
// the signal, without rendering, and it exits as a stopped render does. The program is frozen while the signal
// is sent, so the log then holds every level begun before it.
TEST_F(ConsoleHostileScene, StopDuringSubdivisionEndsTheBuild)
{
	const std::string quad = splitQuad(10);
	const pid_t pid =
	    start({writeFile("subdivided.tvs", sceneText(constant_albedo, quad)), "-t", "1", "-o", dir.path + "/out.png"});
	// The log is flushed at every line, standard output (a file here) only when its buffer fills.
	const std::string level_done = "resulting num triangles: ";
	const StoppedBuild b = stopOnceLogged(pid, "Doing subdivision level 7...");
	// At most the level under way when the stop came completes.
	EXPECT_LE(occurrences(readWholeFile(logPath()), level_done), occurrences(b.log_at_signal, level_done) + 1)
	    << readWholeFile(logPath());
	EXPECT_FALSE(std::filesystem::exists(dir.path + "/out.png"));
}

} // namespace

namespace
{

std::string le16(unsigned int x)
{
	return std::string{(char)(x & 0xFF), (char)((x >> 8) & 0xFF)};
}

std::string le32(uint32_t x)
{
	return le16(x & 0xFFFF) + le16(x >> 16);
}

// A 3DS chunk: id, length including its 6-byte header, payload.
std::string chunk3ds(unsigned int id, const std::string& payload)
{
	return le16(id) + le32((uint32_t)payload.size() + 6) + payload;
}

// A 3DS file of one object holding a mesh of the given points (all at the origin) and faces.
std::string mesh3ds(unsigned int num_points, const std::vector<unsigned int>& face_points)
{
	const std::string points = chunk3ds(0x4110, le16(num_points) + std::string(num_points * 12, '\0'));
	std::string faces = le16((unsigned int)face_points.size() / 3);
	for(size_t i = 0; i < face_points.size(); i += 3)
		faces += le16(face_points[i]) + le16(face_points[i + 1]) + le16(face_points[i + 2]) + le16(0);
	return chunk3ds(0x4D4D, chunk3ds(0x3D3D, chunk3ds(0x4000, std::string("o", 2) +
	                                                              chunk3ds(0x4100, points + chunk3ds(0x4120, faces)))));
}

} // namespace

// Model and profile files that crashed, hung or exhausted the memory of the program: each is refused with a
// message naming the file.
TEST_F(ConsoleHostileScene, HostileReaderInputIsRefusedNamingTheFile)
{
	const std::string lamp_mesh = "<mesh><name>lamp</name><normal_smoothing>false</normal_smoothing><embedded_2>"
	                              "<used_material_name>m</used_material_name><v p=\"-1 0 -1\"/><v p=\"1 0 -1\"/>"
	                              "<v p=\"1 0 1\"/><t v=\"0 1 2\" m=\"0\"/></embedded_2></mesh>";
	const std::string lamp_model =
	    lamp_mesh + "<model><pos>0 0 0</pos><scale>1</scale><mesh_name>lamp</mesh_name><ies_profile><material_name>m"
	                "</material_name><path>lamp.ies</path></ies_profile></model>";
	// 3 vertices, 1 triangle, 2^32 - 1 UV sets and no UV pairs.
	const std::string tvmesh = std::string("TVMH") + le32(1) + le32(0xFFFFFFFFu) + le32(0) + le32(0) + le32(3) +
	                           std::string(36, '\0') + le32(0) + le32(0) + le32(1) + le32(0) + le32(1) + le32(2) +
	                           std::string(16, '\0');
	struct Case
	{
		const char* file;
		std::string bytes, extra, message;
	};
	const Case cases[] = {
	    {"nopoints.3ds", mesh3ds(0, {0, 0, 0}), externalMesh("nopoints.3ds"), "Failed to read 3ds file '"},
	    {"farpoint.3ds", mesh3ds(3, {0, 1, 60000}), externalMesh("farpoint.3ds"), "Failed to read 3ds file '"},
	    // A zero-length chunk in a material: lib3ds read it at one offset forever.
	    {"zerochunk.3ds",
	     chunk3ds(0x4D4D, chunk3ds(0x3D3D, chunk3ds(0xAFFF, chunk3ds(0xA000, std::string("m", 2)) +
	                                                            std::string("\xa3\x08\0\0\0\0", 6)))),
	     externalMesh("zerochunk.3ds"), "Failed to read 3ds file '"},
	    {"lamp.ies",
	     "IESNA:LM-63-2002\nTILT=NONE\n1 -1 1.0 3 1 1 2 0.5 0.5 0.1\n1.0 1.0 100\n0 45 90\n0\n100 100 100\n",
	     lamp_model, "Error: negative lumens_per_lamp -1 in IES file '"},
	    {"uvsets.tvmesh", tvmesh, externalMesh("uvsets.tvmesh"), "num_uv_mappings 4294967295 exceeds what the file"},
	};
	for(const Case& c : cases)
	{
		const std::string path = dir.path + "/" + c.file;
		std::ofstream(path, std::ios::binary) << c.bytes;
		const BoundedResult r = render(writeFile("reader_scene.tvs", sceneText(constant_albedo, c.extra)), 60);
		std::filesystem::remove(path);
		ASSERT_FALSE(r.hung) << c.file << "\n" << r.result.out;
		EXPECT_EQ(r.result.status, 1) << c.file << "\n" << r.result.out << r.result.err;
		EXPECT_NE(r.result.err.find(path), std::string::npos) << c.file << "\n" << r.result.err;
		EXPECT_NE(r.result.err.find(c.message), std::string::npos) << c.file << "\n" << r.result.err;
	}

	// An OBJ file of 96 MiB without a line end (a sparse file of zero bytes): it was parsed in quadratic time
	// and taken as a mesh without faces.
	const std::string obj = dir.path + "/endless.obj";
	std::ofstream(obj, std::ios::binary).close();
	std::filesystem::resize_file(obj, 96u << 20);
	const BoundedResult r =
	    render(writeFile("obj_scene.tvs", sceneText(constant_albedo, externalMesh("endless.obj"))), 60);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
	EXPECT_NE(r.result.err.find("OBJ file '" + obj + "': line 1 is longer than 67108864 bytes."), std::string::npos)
	    << r.result.err;
}

// 30 levels on a quad that splits at every level would make 2 * 4^30 triangles: refused before the first level,
// naming the mesh and where it is defined.
TEST_F(ConsoleHostileScene, SubdivisionSureToPassTheTriangleLimitIsRefusedAtOnce)
{
	const std::string scene = writeFile("deep.tvs", sceneText(constant_albedo, splitQuad(30)));
	const BoundedResult r = render(scene, 60);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 1) << r.result.out << r.result.err;
	EXPECT_NE(r.result.err.find("Failed to subdivide mesh 'quad' (file '" + scene +
	                            "', line 1): subdivision would make more than 50000000 triangles"),
	          std::string::npos)
	    << r.result.err;
	EXPECT_EQ(r.result.out.find("Doing subdivision level"), std::string::npos) << r.result.out;
}

namespace
{

// What a row may use at most: no row comes near either, a runaway allocation or loop does.
constexpr unsigned long kRowMemoryMiB = 4096;

// Renders the scene as ConsoleHostileScene::render does, under the memory bound: AddressSanitizer's own RSS limit
// in a sanitizer build (its shadow memory leaves no room for an address-space limit), else ulimit -v.
class ConsoleHostileSceneBounded : public ConsoleHostileScene
{
protected:
	// Starts the program with the arguments under the memory bound.
	pid_t startBounded(const std::vector<std::string>& args)
	{
		std::vector<std::pair<std::string, std::string>> env = {{"XDG_DATA_HOME", xdg()}};
#if defined(__SANITIZE_ADDRESS__)
		const char* asan = std::getenv("ASAN_OPTIONS");
		env.push_back({"ASAN_OPTIONS", std::string(asan ? asan : "") + ":hard_rss_limit_mb=" +
		                                   std::to_string(kRowMemoryMiB) + ":allocator_may_return_null=1"});
		return startProgram(TAVRIN_CONSOLE_EXE, args, env, outPath(), errPath());
#else
		std::vector<std::string> sh = {
		    "-c", "ulimit -v " + std::to_string(kRowMemoryMiB * 1024) + " && exec \"$0\" \"$@\"", TAVRIN_CONSOLE_EXE};
		sh.insert(sh.end(), args.begin(), args.end());
		return startProgram("/bin/sh", sh, env, outPath(), errPath());
#endif
	}

	BoundedResult renderBounded(const std::string& scene, double seconds, const std::vector<std::string>& extra = {})
	{
		std::vector<std::string> args = {scene, "-t", "1", "-o", dir.path + "/out.png"};
		args.insert(args.end(), extra.begin(), extra.end());
		return finish(startBounded(args), seconds);
	}

	// Each case's scene is written to a file of its name; the run must end by itself with exit status 1 and every
	// expected text on standard error (the scene path stands for "%s").
	struct RefusalCase
	{
		const char* name;
		std::string scene_text;
		std::vector<std::string> expected;
		std::vector<std::string> extra_args = {};
	};

	void expectRefused(const RefusalCase& c)
	{
		const std::string scene = writeFile(std::string(c.name) + ".tvs", c.scene_text);
		const BoundedResult r = renderBounded(scene, kProgramHangSeconds, c.extra_args);
		ASSERT_FALSE(r.hung) << c.name << "\n" << r.result.out;
		EXPECT_EQ(r.result.status, 1) << c.name << "\n" << r.result.out << r.result.err;
		for(std::string text : c.expected)
		{
			const size_t at = text.find("%s");
			if(at != std::string::npos)
				text.replace(at, 2, scene);
			EXPECT_NE(r.result.err.find(text), std::string::npos) << c.name << ": " << text << "\n" << r.result.err;
		}
	}
};

std::string replaced(std::string text, const std::string& what, const std::string& with)
{
	const size_t at = text.find(what);
	if(at != std::string::npos)
		text.replace(at, what.size(), with);
	return text;
}

} // namespace

// Coordinates whose squares leave float range crashed the path tracer (a camera 4e18 from the origin, or a
// sphere there): the scene is refused as it is read, naming the element, its file and line.
TEST_F(ConsoleHostileSceneBounded, FarCoordinatesAreRefusedNamingTheElement)
{
	const std::string scene = sceneText(constant_albedo);
	const RefusalCase cases[] = {
	    {"far_camera",
	     replaced(scene, "<pos>0 -4 0</pos>", "<pos>0 -4e18 0</pos>"),
	     {"The camera position lies 4.00000E+18 from the origin: coordinates are limited to 1.67772E+07 (metres) on "
	      "each axis.  (In element 'pos', around line 1, column ",
	      " of '%s')"}},
	    {"far_sphere",
	     replaced(scene, "<center>0 0 0</center>", "<center>0 4e18 0</center>"),
	     {"The sphere reaches 4.00000E+18 from the origin: coordinates are limited to 1.67772E+07",
	      "(In element 'sphere', around line 1, column ", " of '%s')"}},
	    {"huge_model",
	     replaced(sceneText(constant_albedo, splitQuad(0)), "<scale>1</scale><mesh_name>",
	              "<scale>1e19</scale><mesh_name>"),
	     {"The model reaches 1.41421E+19 from the origin", "(In element 'model', around line 1, column ", " of '%s')"}},
	};
	for(const RefusalCase& c : cases)
		expectRefused(c);

	// The sky boundary of an atmosphere over the Earth reaches 1.28e7 below the origin and still renders.
	const std::string sky =
	    writeFile("earth_sky.tvs", replaced(replaced(scene, "<center>0 0 0</center>", "<center>0 0 -6378135</center>"),
	                                        "<radius>1</radius>", "<radius>6428135</radius>"));
	const BoundedResult r = renderBounded(sky, kProgramHangSeconds);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
}

namespace
{

// The scene of sceneText with the materials inserted before the sphere, which takes the material named last.
std::string sceneWithMaterials(const std::string& materials, const std::string& last)
{
	const std::string scene = sceneText(constant_albedo);
	const size_t sphere = scene.find("<sphere>");
	return replaced(scene.substr(0, sphere) + materials + scene.substr(sphere), "<material_name>m</material_name>",
	                "<material_name>" + last + "</material_name>");
}

std::string blendMaterial(const std::string& name, const std::string& a, const std::string& b)
{
	return "<material><name>" + name + "</name><blend><a_name>" + a + "</a_name><b_name>" + b +
	       "</b_name><blend><constant>0.5</constant></blend></blend></material>";
}

} // namespace

// Blends of a material with itself, 40 levels over each other, never finished loading (each level doubled the
// work); a chain of 30,000 blends overflowed the stack. Both are refused at the level that passes the bound.
TEST_F(ConsoleHostileSceneBounded, NestedBlendsAreRefusedNamingTheMaterial)
{
	std::string doubling = blendMaterial("b1", "m", "m");
	for(int i = 2; i <= 40; ++i)
		doubling += blendMaterial("b" + std::to_string(i), "b" + std::to_string(i - 1), "b" + std::to_string(i - 1));
	std::string chain = blendMaterial("c1", "m", "m");
	for(int i = 2; i <= 30000; ++i)
		chain += blendMaterial("c" + std::to_string(i), "c" + std::to_string(i - 1), "m");
	const RefusalCase cases[] = {
	    {"doubling_blends",
	     sceneWithMaterials(doubling, "b40"),
	     {"Blend material 'b10' reaches 2047 materials through its blends",
	      "more than the limit of 1024.  (In "
	      "element 'blend', around line 1, column ",
	      " of '%s')"}},
	    {"blend_chain",
	     sceneWithMaterials(chain, "c30000"),
	     {"Blend material 'c65' nests blends 65 levels deep, more than the limit of 64.  (In element 'blend', around "
	      "line 1, column ",
	      " of '%s')"}},
	};
	for(const RefusalCase& c : cases)
		expectRefused(c);
}

// An element of 140,000 attributes parsed for minutes (the parser compares each attribute with all before it) and
// ignored a stop; it is refused before it is parsed, naming the file and line.
TEST_F(ConsoleHostileSceneBounded, ElementOfManyAttributesIsRefusedNamingTheFile)
{
	std::string metadata = "<metadata";
	for(int i = 0; i < 140000; ++i)
		metadata += " a" + std::to_string(i) + "=\"\"";
	expectRefused({"attributes",
	               sceneText(constant_albedo, metadata + "/>"),
	               {"failed to load XML doc from path '%s': an element has more than 32 attributes.  (Line 1, "
	                "column "}});
}

// A "#" comment in a scene's shader hid the rest of the program (the parser made its line end a blank).
TEST_F(ConsoleHostileSceneBounded, CommentedShaderProgramRendersFromTheSceneFile)
{
	const std::string scene = writeFile(
	    "commented.tvs",
	    sceneText(shaderAlbedo("def f(vec3 p) real : 0.5 # one\ndef eval(vec3 pos) vec3 : vec3(f(pos), 0.5, 0.5)")));
	const BoundedResult r = renderBounded(scene, kProgramHangSeconds);
	ASSERT_FALSE(r.hung) << r.result.out;
	EXPECT_EQ(r.result.status, 0) << r.result.out << r.result.err;
	EXPECT_TRUE(std::filesystem::is_regular_file(dir.path + "/out.png")) << r.result.out;
}

// A stop while a large scene file is read ends the build before the file is parsed to its end: the file below,
// included by the scene, fails at its end, which a finished parse would report.
TEST_F(ConsoleHostileSceneBounded, StopWhileReadingTheSceneEndsTheBuild)
{
	{
		std::ofstream big(dir.path + "/big.tvs", std::ios::binary);
		big << "<?xml version=\"1.0\" encoding=\"utf-8\"?><scenedata>";
		const std::string element = "<metadata>" + std::string(1000, 'x') + "</metadata>\n";
		for(size_t written = 0; written < ((size_t)96 << 20); written += element.size())
			big << element;
		big << "<unclosed>";
	}
	const std::string scene =
	    writeFile("includes.tvs", sceneText(constant_albedo, "<include><pathname>big.tvs</pathname></include>"));
	const pid_t pid = startBounded({scene, "-t", "1", "-o", dir.path + "/out.png"});
	// The include is announced before it is read.
	const StoppedBuild b = stopOnceLogged(pid, "Processing included XML file");
	EXPECT_EQ(b.r.result.err.find("failed to load XML doc"), std::string::npos) << b.r.result.err;
}

// Sizes whose arithmetic overflowed or whose film only the allocator bounded: max_depth 2^31 - 1 overflowed
// max_depth + 4 in the bidirectional builder, and a 1 KB scene asked for a film of 25.8 GB (46341 x 46341) or
// 3.3 TB (16384 x 16384 at super_sample_factor 32), refused without naming a setting or granted and filled.
TEST_F(ConsoleHostileSceneBounded, SizesBeyondTheirBoundsAreRefusedNamingThem)
{
	const auto settings = [](const std::string& keys)
	{ return replaced(sceneText(constant_albedo), "<width>8</width><height>6</height>", keys); };
	const RefusalCase cases[] = {
	    {"max_depth",
	     settings("<width>8</width><height>6</height><max_depth>2147483647</max_depth>"),
	     {"max_depth must be at most 1000000, got 2147483647.  (In element 'max_depth', around line 1, column "}},
	    {"wide_film",
	     settings("<width>46341</width><height>46341</height>"),
	     {"The film of width 46341, height 46341 and super_sample_factor 2 has 8589953124 film pixels (width x "
	      "height x factor squared), more than the limit of 134217728."}},
	    {"super_sampled_film",
	     settings("<width>16384</width><height>16384</height><super_sample_factor>32</super_sample_factor>"),
	     {"The film of width 16384, height 16384 and super_sample_factor 32 has 274877906944 film pixels"}},
	};
	for(const RefusalCase& c : cases)
		expectRefused(c);
}
