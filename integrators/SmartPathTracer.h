#pragma once

#include "integrators/SPTCellData.h"
#include "integrators/SPTDistribution.h"
#include "scene/WorldPreprocessResult.h"
#include "utils/Vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PointKDTree;
class RendererSettings;
class StopQuery;
class World;

namespace SmartPT
{

// A path-guiding preprocess: camera walks place discs on non-specular surfaces, light walks record at the
// nearest disc the colour and arrival direction of every hit, and each disc's hits compile into a
// direction distribution. Run once on the calling thread (OpenMP loops inside) before the render threads
// start; the world then owns the result. No sampler reads it. Progress lines go to conPrint; a plot that
// cannot be written is reported and skipped; past a memory budget further hits are dropped (one line).
class SmartPathTracer final : public WorldPreprocessResult
{
public:
	// The amounts of work; the defaults are the production figures.
	struct Counts
	{
		unsigned int num_eye_paths = 20000;
		unsigned int num_light_paths = 50000000;
		size_t max_stored_hits = (size_t)256 << 20 >> 4; // about 320 MiB of hits at 20 bytes each
		std::string cell_plot_path = "cell_data_plot.png";
		std::string density_plot_path = "distribution_density_plot.png";
	};

	SmartPathTracer();
	~SmartPathTracer() override;

	// False when the stop query (if given) asked to stop part-way: the result is then empty and must not be used.
	// The work is shared among num_threads OpenMP workers (the render's threads), never more than OpenMP runs;
	// 0 takes as many as it runs.
	bool preprocess(const World& world, const RendererSettings& settings, const StopQuery* stop = nullptr,
	                int num_threads = 0);

	// Test hooks: smaller counts, another budget or plot paths for the next preprocess of this object, or of
	// every object constructed afterwards (set before any preprocess runs).
	void setCounts(const Counts& c) { counts = c; }
	static Counts& defaultCounts();

	const std::vector<SPTCellData>& getCellData() const { return cell_data; }
	const qz::Vector<SPTDistribution, 16>& getDistributions() const { return distributions; }
	size_t getNumStoredHits() const { return num_stored_hits; }

	std::vector<SPTCellData> cell_data;
	qz::Vector<SPTDistribution, 16> distributions;
	std::unique_ptr<PointKDTree> point_tree;

private:
	Counts counts;
	size_t num_stored_hits;
};

} // namespace SmartPT
