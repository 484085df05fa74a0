// Network rendering between two console processes on loopback: a working master and a slave render one
// scene together, the slave keeps the scene in its cache for the next run, and the merged film agrees
// with a render on one machine. Kept out of the ThreadSanitizer stage: the programs' OpenMP loops (tone
// mapping) are reported there whatever the network does.
#include "graphics/Image.h"
#include "graphics/TavrinImage.h"
#include "tests/console/RunProgram.h"
#include "tests/utils/TempDir.h"
#include "utils/FileChecksum.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{

int freeTcpPort()
{
	const int fd = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in addr{};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = 0;
	socklen_t len = sizeof(addr);
	if(fd < 0 || bind(fd, (sockaddr*)&addr, sizeof(addr)) != 0 || getsockname(fd, (sockaddr*)&addr, &len) != 0)
		throw std::runtime_error("no free port");
	close(fd);
	return ntohs(addr.sin_port);
}

size_t countOf(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for(size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
		++n;
	return n;
}

// The sum of the slave's "Num Samples: N" lines: every sample it uploaded.
double uploadedSamples(const std::string& slave_log)
{
	const std::string key = "Num Samples: ";
	double sum = 0;
	for(size_t p = slave_log.find(key); p != std::string::npos; p = slave_log.find(key, p + key.size()))
		sum += std::stod(slave_log.substr(p + key.size(), 20));
	return sum;
}

// A grey sphere smaller than the view in front of a uniform background, so that the picture has structure,
// rendered as an alpha mask: every sample adds X + Y = 1 (X on the sphere, Y around it), so the film's X + Y
// per sample is known exactly and any excess of pixels over the sample count shows.
const char* const scene_text =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><scene><renderer_settings><width>32</width><height>24</height>"
    "<super_sample_factor>1</super_sample_factor><metropolis>false</metropolis><bidirectional>false</bidirectional>"
    "<save_tvi>true</save_tvi><wait_for_slave_frames_on_stop>true</wait_for_slave_frames_on_stop>"
    "<render_foreground_alpha>true</render_foreground_alpha></renderer_settings><tonemapping><linear><scale>1e9</"
    "scale></linear></tonemapping>"
    "<camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.001</aperture_radius>"
    "<focus_distance>3</focus_distance><sensor_width>0.0036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>"
    "<exposure_duration>0.05</exposure_duration><white_balance>E</white_balance></camera>"
    "<background><spectrum><uniform><value>0.8</value></uniform></spectrum></background>"
    "<material><name>m</name><diffuse><albedo><constant><uniform><value>0.3</value></uniform></constant></albedo>"
    "</diffuse></material><sphere><center>0.05 0 0</center><radius>0.1</radius><material_name>m</material_name>"
    "</sphere></scene>";

class ConsoleMasterSlave : public ::testing::Test
{
protected:
	ConsoleMasterSlave()
	    : master_data(dir.path + "/master_data")
	    , slave_data(dir.path + "/slave_data")
	    , scene(dir.path + "/scene.tvs")
	{
		std::filesystem::create_directories(master_data);
		std::filesystem::create_directories(slave_data);
		std::ofstream(scene) << scene_text;
	}

	struct Run
	{
		ProgramResult master, slave;
	};

	// The slave starts first and keeps trying to reach the master, which renders for halt seconds, then asks
	// the slave for its final frame and saves. The slave is then stopped as a user would stop it.
	Run renderTogether(int port, double halt, const std::string& name)
	{
		const std::string slave_out = dir.path + "/" + name + "_slave.out", slave_err = slave_out + ".err";
		const pid_t slave =
		    startProgram(TAVRIN_CONSOLE_EXE,
		                 {"-n", "s", "-h", "127.0.0.1:" + std::to_string(port), "-frame_upload_period", "2", "-t", "2"},
		                 {{"XDG_DATA_HOME", slave_data}}, slave_out, slave_err);
		Run run;
		const std::string master_out = dir.path + "/" + name + "_master.out";
		run.master = finishProgram(
		    startProgram(TAVRIN_CONSOLE_EXE,
		                 {scene, "-n", "wm", "-p", std::to_string(port), "-t", "2", "-halt", std::to_string(halt), "-o",
		                  dir.path + "/" + name + ".png", "-tvio", dir.path + "/" + name + ".tvi"},
		                 {{"XDG_DATA_HOME", master_data}}, master_out, master_out + ".err"),
		    master_out, master_out + ".err");
		kill(slave, SIGTERM);
		run.slave = finishProgram(slave, slave_out, slave_err);
		return run;
	}

	// The film's X + Y per sample over the whole picture.
	static double meanXY(const std::string& tvi_path, double& num_samples)
	{
		TavrinImage image;
		std::vector<Image> layers;
		std::vector<std::string> names;
		image.read(tvi_path, layers, names);
		double y = 0;
		for(unsigned int py = 0; py < layers.at(0).getHeight(); ++py)
			for(unsigned int px = 0; px < layers[0].getWidth(); ++px)
				y += (double)layers[0].getPixel(px, py).r + layers[0].getPixel(px, py).g;
		num_samples = image.header.num_samples;
		return y / num_samples;
	}

	TempDir dir;
	std::string master_data, slave_data, scene;
};

TEST_F(ConsoleMasterSlave, SlaveRendersWithWorkingMasterAndReusesTheCachedScene)
{
	const int port = freeTcpPort();
	const Run first = renderTogether(port, 15, "first");
	ASSERT_EQ(first.master.status, 0) << first.master.out << first.master.err;
	EXPECT_EQ(first.slave.status, 0) << first.slave.out << first.slave.err;

	const std::string& m = first.master.out;
	const std::string& s = first.slave.out;
	EXPECT_NE(m.find("Starting Render Master Server on port " + std::to_string(port) + "."), std::string::npos) << m;
	EXPECT_NE(m.find("Network slave connected from 127.0.0.1:"), std::string::npos) << m;
	EXPECT_NE(m.find("Sending packed scene '"), std::string::npos) << m;
	EXPECT_NE(s.find("Transferring packed scene from master ("), std::string::npos) << s;

	// Every frame the slave uploaded, the final one included, reached the film before the last save.
	const size_t uploaded = countOf(s, "\tFrame uploaded.");
	EXPECT_GE(uploaded, 2u) << s;
	EXPECT_EQ(countOf(m, "\tFrame received."), uploaded) << m;
	EXPECT_NE(s.find("Received instruction to upload final frame!"), std::string::npos) << s;
	EXPECT_NE(s.find("Uploaded final frame, disconnecting."), std::string::npos) << s;
	const size_t told = m.find("Telling client to send last frame...");
	const size_t terminated = m.find("Render Master Server terminated.");
	const size_t saved = m.rfind("Saving tone-mapped PNG");
	ASSERT_NE(told, std::string::npos) << m;
	ASSERT_NE(saved, std::string::npos) << m;
	EXPECT_LT(told, terminated);
	EXPECT_LT(terminated, saved);

	// The saved film holds the slave's samples on top of the master's own.
	double network_samples = 0;
	const double network_y = meanXY(dir.path + "/first.tvi", network_samples);
	const double slave_samples = uploadedSamples(s);
	EXPECT_GT(slave_samples, 0);
	EXPECT_GT(network_samples, slave_samples);

	// The slave's cache: the archive named by its CRC-32 and the unpacked scene beside it.
	const std::string master_packed = master_data + "/Tavrin Renderer/cache/network_cache/scene.ptvs";
	const std::string id = std::to_string(FileChecksum::fileChecksum(master_packed));
	const std::string cache = slave_data + "/Tavrin Renderer/cache/network_cache/";
	EXPECT_TRUE(std::filesystem::is_regular_file(cache + id + ".ptvs"));
	EXPECT_TRUE(std::filesystem::is_regular_file(cache + id + "/scene.tvs"));
	EXPECT_EQ(readWholeFile(cache + id + ".ptvs"), readWholeFile(master_packed));

	// A second run finds the scene in the cache: nothing is transferred.
	const Run second = renderTogether(freeTcpPort(), 12, "second");
	ASSERT_EQ(second.master.status, 0) << second.master.out << second.master.err;
	EXPECT_EQ(second.slave.status, 0) << second.slave.err;
	EXPECT_NE(second.master.out.find("Network slave connected from 127.0.0.1:"), std::string::npos);
	EXPECT_NE(second.slave.out.find("Scene already present on slave."), std::string::npos) << second.slave.out;
	EXPECT_EQ(second.slave.out.find("Transferring packed scene"), std::string::npos);
	EXPECT_EQ(second.master.out.find("Sending packed scene"), std::string::npos);

	// The merged film is not biased: it agrees with a render on one machine (1e-5 apart here; slave frames
	// whose pixels hold samples their count lacks make it 6e-5 brighter and more).
	const ProgramResult lone =
	    runProgram(TAVRIN_CONSOLE_EXE,
	               {scene, "-t", "2", "-haltspp", "256", "-o", dir.path + "/lone.png", "-tvio", dir.path + "/lone.tvi"},
	               {{"XDG_DATA_HOME", master_data}}, dir.path);
	ASSERT_EQ(lone.status, 0) << lone.err;
	double lone_samples = 0;
	const double lone_y = meanXY(dir.path + "/lone.tvi", lone_samples);
	EXPECT_NEAR(network_y / lone_y, 1.0, 3e-5) << network_y << " " << lone_y;
}

// A slave builds a render driver per job; the shader's native code must outlive the materials using it.
TEST_F(ConsoleMasterSlave, SlaveRendersAShaderSceneAndExitsZero)
{
	std::string text = scene_text;
	const std::string constant = "<constant><uniform><value>0.3</value></uniform></constant>";
	text.replace(text.find(constant), constant.size(),
	             "<shader><shader>def eval(vec3 pos) vec3 : vec3(0.3, 0.3, 0.3)</shader></shader>");
	std::ofstream(scene) << text;
	const Run run = renderTogether(freeTcpPort(), 5, "shader");
	ASSERT_EQ(run.master.status, 0) << run.master.out << run.master.err;
	EXPECT_NE(run.slave.out.find("\tFrame uploaded."), std::string::npos) << run.slave.out;
	EXPECT_EQ(run.slave.status, 0) << run.slave.out << run.slave.err;
}

} // namespace
