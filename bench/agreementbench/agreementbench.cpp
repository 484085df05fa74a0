// The false-alarm rates of the agreement comparisons, measured the way the tests compute them: a pool of seeds
// is rendered per side with nothing changed between the sides, and many random draws of the tests' seed count
// per side are held against each other; each line gives the fraction of comparisons that failed next to the
// stated rate (draws from one pool share seeds, so the disjoint ones are counted too).
//   agreementbench [pool seeds per side, default 256] [comparisons, default 2000] [parallel renders, default 6]
// Pictures (comparePictures, as the driver agreement suite): the example Cornell box at 32 x 32 through the render
// driver, 32 seeds a side; the path tracer against itself and the Metropolis sampler over bidirectional paths
// against the path tracer. Films (compareFilms, as the per-pixel agreement tests): the test scenes' Cornell box
// at 16 x 16, 8 seeds a side; the path tracer against itself and the Metropolis sampler against it.
#include "tests/integrators/SamplerFilm.h"
#include "tests/render/DriverAgreement.h"
#include "tests/utils/TempDir.h"

#include "utils/MTwister.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace
{

const double rates[] = {0.1, 0.01, 0.001};

// Pictures of seeds first, first + 1, ... of one mode, at most `parallel` renders at once.
std::vector<driveragreement::Picture> renderPool(const std::string& dir, const std::string& settings,
                                                 unsigned int first, unsigned int n, unsigned int parallel)
{
	std::vector<std::string> folders(n);
	unsigned int started = 0, running = 0;
	while(started < n || running > 0)
	{
		if(started < n && running < parallel)
		{
			const std::string f = dir + "/" + std::to_string(first + started);
			std::filesystem::create_directories(f + "/appdata");
			driveragreement::startDriverRender({std::string(TAVRIN_SOURCE_DIR) + "/examples/cornell/cornell.tvs", "-t",
			                                    "1", "-seed", std::to_string(first + started), "-o", f + "/p.png",
			                                    "-uexro", f + "/u.exr", "--settings", settings},
			                                   f + "/appdata", 1, f + "/out.txt", f + "/err.txt");
			folders[started++] = f;
			++running;
			continue;
		}
		int status = 0;
		if(wait(&status) < 0)
			break;
		--running;
		if(!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			throw std::runtime_error("a render failed");
	}
	std::vector<driveragreement::Picture> pictures;
	for(const std::string& f : folders)
		pictures.push_back(driveragreement::readEXR(f + "/u.exr"));
	return pictures;
}

// k distinct indices below n.
std::vector<size_t> draw(MTwister& rng, size_t n, size_t k)
{
	std::vector<size_t> all(n);
	for(size_t i = 0; i < n; ++i)
		all[i] = i;
	for(size_t i = 0; i < k; ++i)
		std::swap(all[i], all[i + (size_t)(rng.unitRandom() * (float)(n - i - 1) + 0.5f)]);
	all.resize(k);
	return all;
}

// Runs `comparisons` random draws and the disjoint ones through fails(a indices, b indices, rate) and prints the
// measured rates.
template <class Fails>
void measure(const std::string& name, size_t pool, size_t seeds, int comparisons, Fails fails)
{
	MTwister rng(12345);
	std::vector<int> failed(std::size(rates), 0);
	for(int i = 0; i < comparisons; ++i)
	{
		const std::vector<size_t> a = draw(rng, pool, seeds), b = draw(rng, pool, seeds);
		for(size_t r = 0; r < std::size(rates); ++r)
			failed[r] += fails(a, b, rates[r]) ? 1 : 0;
	}
	int disjoint = 0, disjoint_failed = 0;
	for(size_t first = 0; first + seeds <= pool; first += seeds, ++disjoint)
	{
		std::vector<size_t> a(seeds);
		for(size_t i = 0; i < seeds; ++i)
			a[i] = first + i;
		disjoint_failed += fails(a, a, rates[std::size(rates) - 1]) ? 1 : 0;
	}
	std::printf("%s: %d draws of %zu seeds a side from pools of %zu", name.c_str(), comparisons, seeds, pool);
	for(size_t r = 0; r < std::size(rates); ++r)
		std::printf("; stated %g measured %.4f", rates[r], (double)failed[r] / comparisons);
	std::printf("; %d disjoint comparisons at %g: %d failed\n", disjoint, rates[std::size(rates) - 1], disjoint_failed);
	std::fflush(stdout);
}

std::string pictureSettings(const std::string& mode, double spp)
{
	return mode +
	       "<width>32</width><height>32</height><super_sample_factor>1</super_sample_factor><max_depth>9</max_depth>"
	       "<halt_samples_per_pixel>" +
	       std::to_string(spp) +
	       "</halt_samples_per_pixel><halt_time>-1</halt_time><image_save_period>1e6</image_save_period>"
	       "<save_untonemapped_exr>true</save_untonemapped_exr>";
}

} // namespace

int main(int argc, char** argv)
{
	const unsigned int pool = argc > 1 ? (unsigned int)std::atoi(argv[1]) : 256;
	const int comparisons = argc > 2 ? std::atoi(argv[2]) : 2000;
	const unsigned int parallel = argc > 3 ? (unsigned int)std::atoi(argv[3]) : 6;
	try
	{
		TempDir tmp;
		const std::string pt = "<metropolis>false</metropolis><bidirectional>false</bidirectional>";
		const std::string mlt_bidi = "<metropolis>true</metropolis><bidirectional>true</bidirectional>";
		// The per-seed lengths of the driver agreement suite's Cornell case.
		const std::vector<driveragreement::Picture> pt_a =
		    renderPool(tmp.path, pictureSettings(pt, 150), 1, pool, parallel);
		const std::vector<driveragreement::Picture> pt_b =
		    renderPool(tmp.path, pictureSettings(pt, 150), 100001, pool, parallel);
		const std::vector<driveragreement::Picture> mlt =
		    renderPool(tmp.path, pictureSettings(mlt_bidi, 375), 200001, pool, parallel);
		const size_t seeds = 32;
		auto pictureFails = [&](const std::vector<driveragreement::Picture>& a_pool,
		                        const std::vector<driveragreement::Picture>& b_pool)
		{
			return [&](const std::vector<size_t>& a, const std::vector<size_t>& b, double rate)
			{
				std::vector<driveragreement::Picture> pa, pb;
				for(size_t i : a)
					pa.push_back(a_pool[i]);
				for(size_t i : b)
					pb.push_back(b_pool[i]);
				return !driveragreement::comparePictures(driveragreement::pictureStats(pa, 4),
				                                         driveragreement::pictureStats(pb, 4), 0, 3, rate)
				            .pass;
			};
		};
		measure("pictures, path tracer against path tracer", pool, seeds, comparisons, pictureFails(pt_a, pt_b));
		measure("pictures, Metropolis (bidirectional) against path tracer", pool, seeds, comparisons,
		        pictureFails(mlt, pt_a));

		// Films: each seed rendered once, then served to filmStats from the pool.
		const unsigned int size = 16;
		auto filmPool = [&](testscenes::SamplerKind kind, unsigned int first)
		{
			std::vector<std::unique_ptr<MasterBuffer>> films(pool);
			std::vector<double> counts(pool);
			const testscenes::FilmRenderer render = testscenes::samplerFilm(
			    static_cast<void (*)(testscenes::Scene&)>(testscenes::cornellBox), kind, false, 80000);
			std::vector<std::thread> threads;
			std::atomic<unsigned int> next{0};
			for(unsigned int t = 0; t < parallel; ++t)
				threads.emplace_back(
				    [&]
				    {
					    for(unsigned int j = next++; j < pool; j = next++)
					    {
						    films[j] = std::make_unique<MasterBuffer>(size, size, 1, size, size);
						    counts[j] = render(first + j, *films[j]);
					    }
				    });
			for(std::thread& t : threads)
				t.join();
			return std::make_pair(std::move(films), counts);
		};
		const auto film_pt_a = filmPool(testscenes::PT, 1), film_pt_b = filmPool(testscenes::PT, 100001);
		const auto film_mlt = filmPool(testscenes::MLT, 200001);
		auto filmFails = [&](const auto& a_pool, const auto& b_pool)
		{
			return [&](const std::vector<size_t>& a, const std::vector<size_t>& b, double rate)
			{
				auto stats = [&](const auto& p, const std::vector<size_t>& idx)
				{
					const testscenes::FilmRenderer copy = [&](unsigned int j, MasterBuffer& film)
					{
						film.getLayers()[0] = p.first[j]->getLayers()[0];
						return p.second[j];
					};
					std::vector<unsigned int> seeds(idx.begin(), idx.end());
					return testscenes::filmStats(copy, size, size, seeds);
				};
				return !testscenes::compareFilms(stats(a_pool, a), stats(b_pool, b), 3.0, 0.01, rate).pass;
			};
		};
		measure("films, path tracer against path tracer", pool, 8, comparisons, filmFails(film_pt_a, film_pt_b));
		measure("films, Metropolis against path tracer", pool, 8, comparisons, filmFails(film_mlt, film_pt_a));
	}
	catch(const std::exception& e)
	{
		std::cerr << e.what() << std::endl;
		return 1;
	}
	return 0;
}
