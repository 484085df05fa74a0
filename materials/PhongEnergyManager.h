#pragma once

#include "utils/Singleton.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

class PrintOutput;
class SpectrumGraph;

// Process-wide store of the Phong coat's per-exponent tables over x = sqrt(cos theta): the energy-loss
// compensation curve (1/E, also cached on disk as cache_dir/"elc_cache"/"%f" of the exponent) and the diffuse
// factor curve per (exponent, ior) (memory only). Curves are computed on first request and lent out until
// the manager is deleted. Used while scenes load; no lock.
class PhongEnergyManager final : public Singleton<PhongEnergyManager>
{
public:
	PhongEnergyManager();
	~PhongEnergyManager() override;

	// A corrupt or unreadable cache file is reported, the curve recomputed and the file rewritten.
	const SpectrumGraph* getEnergyGraph(const std::string& cache_dir, float exponent, PrintOutput& print_output);
	const SpectrumGraph* getDiffuseFactorGraph(const std::string& cache_dir,
	                                           const std::pair<double, double>& exponent_and_ior);

	static std::string cachePath(const std::string& cache_dir, float exponent);

	// The Monte Carlo builders: 65 estimates at x_i = i * 0.0156234375, the last repeated.
	static std::unique_ptr<SpectrumGraph> phongEnergyGraph(float exponent, PrintOutput& print_output);
	static std::unique_ptr<SpectrumGraph> diffuseFactorGraph(const std::string& cache_dir, float exponent, float ior);

private:
	std::map<float, std::unique_ptr<SpectrumGraph>> compensation_curves;
	std::map<std::pair<double, double>, std::unique_ptr<SpectrumGraph>> diffuse_factor_curves;
};
