// Rooms moved 10 km and 40 km along x, where a float coordinate is rounded by 0.5 mm and 2 mm and a ray leaving a
// surface starts up to 1 cm off it, against the same rooms at the origin, region by region (4 x 4; heavy, release
// stage): each sampler over each builder and the batched path machine. Each seed renders a room at both places
// with the same samples, so that the noise the two pictures share cancels in their ratio. Every corner lies on
// the float grid at 40 km (a multiple of 1/256 m along x), so that a room is the same room at every distance and
// only the renderer's own rounding may change its picture: rays leaving a surface must neither skip near hits
// (shadows, corners) nor hit the surface they leave, and a shadow ray or a join must keep its line.
#include "tests/integrators/MachineSteps.h"
#include "tests/integrators/SamplerFilm.h"
#include "tests/render/DriverAgreement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

using namespace testscenes;
using driveragreement::Picture;

namespace
{
const int film_size = 16;
const int grid = 4;
// 24 seeds, each a third of the samples of one of eight: the region test estimates each region's R, G and B
// covariance from the seeds, and its threshold climbs fast with fewer.
const unsigned int num_seeds = 24;
const float offsets_km[] = {0.0f, 10.0f, 40.0f};

// A box from corner a to corner b, faces wound to face outwards.
void addBox(Scene& s, const Vec3<float>& a, const Vec3<float>& b, const Reference<Material>& mat)
{
	const auto V = [&](int i) { return Vec3<float>(i & 1 ? b.x : a.x, i & 2 ? b.y : a.y, i & 4 ? b.z : a.z); };
	const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
	for(const auto& q : quads)
		s.addQuad(V(q[0]), V(q[1]), V(q[2]), V(q[3]), mat);
}

// The example's Cornell room moved by km along x: the room [-1, 1] x [-1, 1] x [0, 2] open at the front, a square
// light of half-size 0.25 1 mm under the ceiling, two boxes, the camera 3.9 m in front looking in.
void cornellRoom(Scene& s, const Vec3<float>& o)
{
	const Reference<Material> white = diffuseRGB(0.73f, 0.73f, 0.73f);
	const auto V = [&](float x, float y, float z) { return Vec3<float>(x, y, z) + o; };
	s.addQuad(V(-1, -1, 0), V(1, -1, 0), V(1, 1, 0), V(-1, 1, 0), white); // floor
	s.addQuad(V(-1, -1, 2), V(-1, 1, 2), V(1, 1, 2), V(1, -1, 2), white); // ceiling
	s.addQuad(V(-1, 1, 0), V(1, 1, 0), V(1, 1, 2), V(-1, 1, 2), white);   // back
	s.addQuad(V(-1, -1, 0), V(-1, 1, 0), V(-1, 1, 2), V(-1, -1, 2), diffuseRGB(0.63f, 0.06f, 0.05f));
	s.addQuad(V(1, -1, 0), V(1, -1, 2), V(1, 1, 2), V(1, 1, 0), diffuseRGB(0.14f, 0.45f, 0.09f));
	s.addCeilingLight(0.25f, V(0, 0, 1.999f), 10.0f);
	addBox(s, V(-0.6484375f, 0, 0), V(-0.0546875f, 0.6f, 1.2f), white); // x from -166/256 to -14/256
	addBox(s, V(0.0546875f, -0.6f, 0), V(0.6484375f, 0, 0.6f), white);
	s.sensor_width = s.sensor_height = 0.036;
	s.build(V(0, -3.9f, 1));
}

// A closed white room [-1, 1] x [-1, 1] x [0, 2] moved by o, the light under the ceiling, and slats across the
// room near its left wall (x = -1) that cast stripes of shadow and penumbra over it; the camera looks at that wall
// from the room's middle, so that every region of the picture holds edges of shadows seen along oblique shadow
// rays.
void slatWall(Scene& s, const Vec3<float>& o)
{
	const Reference<Material> white = diffuse(0.6f, 0.0f);
	const auto V = [&](float x, float y, float z) { return Vec3<float>(x, y, z) + o; };
	s.addQuad(V(-1, -1, 0), V(1, -1, 0), V(1, 1, 0), V(-1, 1, 0), white);
	s.addQuad(V(-1, -1, 2), V(-1, 1, 2), V(1, 1, 2), V(1, -1, 2), white);
	s.addQuad(V(-1, 1, 0), V(1, 1, 0), V(1, 1, 2), V(-1, 1, 2), white);
	s.addQuad(V(-1, -1, 0), V(-1, -1, 2), V(1, -1, 2), V(1, -1, 0), white);
	s.addQuad(V(-1, -1, 0), V(-1, 1, 0), V(-1, 1, 2), V(-1, -1, 2), white);
	s.addQuad(V(1, -1, 0), V(1, -1, 2), V(1, 1, 2), V(1, 1, 0), white);
	s.addCeilingLight(0.125f, V(0.25f, 0, 1.99f), 40.0f);
	for(const float z : {0.5f, 0.8f, 1.1f, 1.4f})
		addBox(s, V(-0.796875f, -1, z), V(-0.75f, 1, z + 0.03125f), white); // x from -204/256 to -192/256
	s.camera_forwards = Vec3<double>(-1, 0, 0);
	s.sensor_width = s.sensor_height = 0.036;
	s.build(V(0.5f, 0, 1));
}

struct Room
{
	const char* name;
	void (*build)(Scene&, const Vec3<float>&);
};
const Room rooms[] = {{"Cornell room", cornellRoom}, {"slat wall", slatWall}};

void PrintTo(const Room& r, std::ostream* os)
{
	*os << r.name;
}

// The film's three channels over the sample count.
Picture pictureOf(const MasterBuffer& film, double count)
{
	Picture p;
	p.width = film_size;
	p.height = film_size;
	p.rgb.assign((size_t)film_size * film_size * 3, 0.0f);
	for(const Image& layer : film.getLayers())
		for(size_t i = 0; i < (size_t)film_size * film_size; ++i)
		{
			p.rgb[3 * i] += (float)(layer.getData()[i].r / count);
			p.rgb[3 * i + 1] += (float)(layer.getData()[i].g / count);
			p.rgb[3 * i + 2] += (float)(layer.getData()[i].b / count);
		}
	return p;
}

struct Mode
{
	const char* name;
	SamplerKind kind;
	bool bidirectional;
	bool batched;
	unsigned int samples; // per seed
};
const Mode modes[] = {
    {"path tracer", PT, false, false, 33333},
    {"bidirectional", PT, true, false, 66666},
    {"Metropolis, unidirectional", MLT, false, false, 66666},
    {"Metropolis, bidirectional", MLT, true, false, 25000},
    {"hybrid, unidirectional", HYBRID, false, false, 33333},
    {"hybrid, bidirectional", HYBRID, true, false, 16666},
    {"batched", PT, false, true, 33333},
};

Picture render(const Room& room, const Mode& m, float km, unsigned int seed)
{
	Scene scene;
	scene.settings.bidirectional = m.bidirectional;
	scene.settings.max_depth = 8;
	room.build(scene, Vec3<float>(1000.0f * km, 0, 0));
	MasterBuffer film(film_size, film_size, 1, film_size, film_size);
	double count = m.samples;
	if(m.batched)
		count = batchedFilm(scene, seed, m.samples, film);
	else
	{
		MTwister rng(seed * 7919u + (unsigned int)m.kind * 31u + (m.bidirectional ? 1u : 0u));
		std::unique_ptr<PathSampler> sampler = makeSampler(m.kind, scene, rng, film);
		for(unsigned int i = 0; i < m.samples; ++i)
			sampler->run(1.0);
	}
	return pictureOf(film, count);
}

// The region and whole-picture means of the far room's picture over the room's at the origin, seed by seed (the
// same seed renders both, so that the noise the two share cancels), with their covariances over the seeds.
driveragreement::PictureStats pairedRatios(const std::function<Picture(size_t, unsigned int)>& picture, size_t offset)
{
	const size_t nr = (size_t)grid * grid * 3;
	std::vector<std::vector<double>> per_seed(nr + 3);
	for(unsigned int k = 0; k < num_seeds; ++k)
	{
		const driveragreement::PictureStats far = driveragreement::pictureStats({picture(offset, k)}, grid);
		const driveragreement::PictureStats origin = driveragreement::pictureStats({picture(0, k)}, grid);
		for(size_t i = 0; i < nr; ++i)
			per_seed[i].push_back(origin.region_mean[i] != 0 ? far.region_mean[i] / origin.region_mean[i] : 1.0);
		for(size_t c = 0; c < 3; ++c)
			per_seed[nr + c].push_back(far.whole_mean[c] / origin.whole_mean[c]);
	}
	return driveragreement::statsOfSeeds(per_seed, grid);
}

// Ratios of exactly 1, as a reference without noise.
driveragreement::PictureStats unitRatios()
{
	return driveragreement::statsOfSeeds(
	    std::vector<std::vector<double>>((size_t)grid * grid * 3 + 3, std::vector<double>(num_seeds, 1.0)), grid);
}
} // namespace

class FarRoom : public ::testing::TestWithParam<Room>
{
};

TEST_P(FarRoom, HeavyEveryModeMatchesTheRoomAtTheOriginRegionByRegion)
{
	const Room& room = GetParam();
	const size_t num_modes = sizeof(modes) / sizeof(modes[0]), num_offsets = 3;
	// Job (m * num_offsets + o) * num_seeds + k: mode m, offset o, seed k.
	std::vector<Picture> pictures(num_modes * num_offsets * num_seeds);
	std::atomic<size_t> next{0};
	std::vector<std::thread> threads;
	for(unsigned int t = 0; t < 4; ++t)
		threads.emplace_back(
		    [&]
		    {
			    for(size_t j = next++; j < pictures.size(); j = next++)
				    pictures[j] = render(room, modes[j / (num_offsets * num_seeds)],
				                         offsets_km[(j / num_seeds) % num_offsets], 1 + (unsigned int)(j % num_seeds));
		    });
	for(std::thread& t : threads)
		t.join();

	for(size_t m = 0; m < num_modes; ++m)
	{
		const auto picture = [&](size_t o, unsigned int k) { return pictures[(m * num_offsets + o) * num_seeds + k]; };
		for(size_t o = 1; o < num_offsets; ++o)
		{
			const driveragreement::PictureComparison c =
			    driveragreement::comparePictures(pairedRatios(picture, o), unitRatios(), 0.005);
			std::cout << room.name << ", " << modes[m].name << " at " << offsets_km[o] << " km: " << c.report
			          << std::endl;
			EXPECT_TRUE(c.pass) << room.name << ", " << modes[m].name << " at " << offsets_km[o] << " km: " << c.report;
		}
	}
}

std::string roomName(const ::testing::TestParamInfo<Room>& info)
{
	std::string name;
	for(const char* c = info.param.name; *c; ++c)
		if(*c != ' ')
			name += name.empty() || c[-1] == ' ' ? (char)std::toupper(*c) : *c;
	return name;
}

INSTANTIATE_TEST_SUITE_P(Rooms, FarRoom, ::testing::ValuesIn(rooms), roomName);
