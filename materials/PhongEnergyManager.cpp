/*
 * Builds, stores and hands out the curves that correct the Phong coat for lost energy. A request
 * looks in a map, then, for compensation curves, on disk, and only then runs a simulation on a
 * probe material. The probe is itself a Phong whose constructor can call back into the manager, so
 * its flags decide whether the recursion ends: an energy probe asks for no curve, a diffuse-factor
 * probe only for the energy curve.
 */
#include "materials/PhongEnergyManager.h"

#include "materials/ConstantScalarMatParameter.h"
#include "materials/MaterialBinding.h"
#include "materials/Phong.h"
#include "spectral/SpectrumGraph.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{
// diffuseFactorGraph receives no PrintOutput, yet its probe's constructor needs one, so messages
// go to the console.
class ConsolePrintOutput final : public PrintOutput
{
public:
	void print(const std::string& text) override { conPrint(text); }
	void printStr(const std::string& text) override { conPrintStr(text); }
};

std::string fixed5(double v)
{
	char buf[64];
	std::snprintf(buf, sizeof(buf), "%.5f", v);
	return buf;
}

// The shared angle loop over the probe material: value_of(E) at 65 points of x = sqrt(cos theta).
template <class F>
std::unique_ptr<SpectrumGraph> buildCurve(const Reference<Material>& probe, int num_samples, F value_of)
{
	Reference<MaterialBinding> binding(new MaterialBinding(probe));
	probe->bindUVSets({}, *binding);
	// Each curve starts from the same seed, so its random numbers do not depend on curves built
	// earlier.
	MTwister rng(1);
	std::vector<float> values;
	double x = 0;
	for(int i = 0; i < 65; ++i)
	{
		// Even steps in x = sqrt(cos theta) crowd towards grazing angles: the second point has a
		// cosine of 0.000244. The last has 0.9999^2 = 0.9998, still inside the domain of acos.
		const double e = energy(*probe, *binding, std::acos(x * x), num_samples, rng);
		values.push_back((float)value_of(e));
		x += 0.0156234375;
	}
	// The loop leaves x at 65 * 0.0156234375 = 1.0155. Repeating the value there lets a lookup at
	// x = 1 fall inside the graph, between two equal entries.
	values.push_back(values.back());
	return std::make_unique<SpectrumGraph>(0.0f, (float)x, 66, values.data(), 1.0);
}

Reference<Material> probePhong(float exponent, float ior, bool use_energy_compensation, PrintOutput& print_output,
                               const std::string& cache_dir)
{
	// With no albedo the probe is the bare coat, so the measured energy contains no diffuse part.
	return Reference<Material>(
	    new Phong({}, {}, {}, {}, {}, Reference<ScalarMatParameter>(new ConstantScalarMatParameter(exponent)), {}, {},
	              0, "", 1.0f, ior, use_energy_compensation, false, 1.0f, print_output, cache_dir));
}
} // namespace

PhongEnergyManager::PhongEnergyManager() {}

// Defined here, where SpectrumGraph is complete, because destroying the maps deletes the curves.
PhongEnergyManager::~PhongEnergyManager() {}

std::string PhongEnergyManager::cachePath(const std::string& cache_dir, float exponent)
{
	return FileUtils::join(FileUtils::join(cache_dir, "elc_cache"), floatToString(exponent));
}

const SpectrumGraph* PhongEnergyManager::getEnergyGraph(const std::string& cache_dir, float exponent,
                                                        PrintOutput& print_output)
{
	const auto found = compensation_curves.find(exponent);
	if(found != compensation_curves.end())
		return found->second.get();

	const std::string path = cachePath(cache_dir, exponent);
	// Anything but a regular file in the cache (a FIFO would block the open) is neither read nor written.
	const bool regular = FileUtils::isRegularFile(path);
	const bool cachable = regular || !FileUtils::fileExists(path);
	if(regular)
	{
		try
		{
			std::ifstream file(path, std::ios::binary);
			if(!file)
				throw Tavrin::Exception("Failed to open file '" + path + "' for reading.");
			auto curve = std::make_unique<SpectrumGraph>();
			curve->readFromStream(file);
			print_output.print("Loaded energy loss compensation curve from disk cache.");
			const SpectrumGraph* result = curve.get();
			// Reached only if the read did not throw, so a bad file leaves no half-filled curve in
			// the map.
			compensation_curves[exponent] = std::move(curve);
			return result;
		}
		catch(Tavrin::Exception& e)
		{
			print_output.print("Error while loading ELC curve from '" + path + "': " + e.what());
		}
	}

	print_output.print("Calculating energy loss compensation curve for exponent " + floatToString(exponent));
	std::unique_ptr<SpectrumGraph> curve = phongEnergyGraph(exponent, print_output);
	try
	{
		// Caught below and reported; the computed curve is still stored and returned.
		if(!cachable)
			throw Tavrin::Exception(" not a regular file.");
		std::ofstream file(path, std::ios::binary | std::ios::trunc);
		try
		{
			if(file)
				curve->writeToStream(file);
			// Flushing before the stream test brings out errors that buffering would hide, such as
			// a full disk.
			file.flush();
		}
		catch(Tavrin::Exception&)
		{
		}
		if(!file)
			throw Tavrin::Exception("Error while writing ELC curve to '" + path + "'");
	}
	catch(Tavrin::Exception& e)
	{
		print_output.print("Error while writing ELC curve to '" + path + "':" + e.what());
	}
	// Taken before the move, which empties curve. The map owns the object through a pointer, so
	// its address stays valid as entries are added.
	const SpectrumGraph* result = curve.get();
	compensation_curves[exponent] = std::move(curve);
	return result;
}

const SpectrumGraph* PhongEnergyManager::getDiffuseFactorGraph(const std::string& cache_dir,
                                                               const std::pair<double, double>& key)
{
	const auto found = diffuse_factor_curves.find(key);
	if(found != diffuse_factor_curves.end())
		return found->second.get();
	conPrint("Calculating diffuse factor curve for exponent " + fixed5(key.first) + ", IOR " + fixed5(key.second));
	conPrint("Calculating curve.");
	// Constructing the probe can enter getEnergyGraph through the singleton, which changes only
	// the other map.
	std::unique_ptr<SpectrumGraph> curve = diffuseFactorGraph(cache_dir, (float)key.first, (float)key.second);
	const SpectrumGraph* result = curve.get();
	diffuse_factor_curves[key] = std::move(curve);
	return result;
}

std::unique_ptr<SpectrumGraph> PhongEnergyManager::phongEnergyGraph(float exponent, PrintOutput& print_output)
{
	// At ior 10000 a dielectric reflects (9999 / 10001)^2 = 0.9996 at normal incidence, so the
	// measured energy is almost purely the lobe's. Compensation must be off, or the probe would
	// request the very curve being computed.
	const Reference<Material> probe = probePhong(exponent, 10000.0f, false, print_output, "");
	return buildCurve(probe, 8000, [](double e) { return 1.0 / e; });
}

std::unique_ptr<SpectrumGraph> PhongEnergyManager::diffuseFactorGraph(const std::string& cache_dir, float exponent,
                                                                      float ior)
{
	ConsolePrintOutput print_output;
	const Reference<Material> probe = probePhong(exponent, ior, true, print_output, cache_dir);
	// E = 0.3 leaves 0.7 for the base. An estimate above 1 leaves 0 and a negative one gives 1, so
	// the factor stays in [0, 1] and can serve as a sampling probability.
	return buildCurve(probe, 4000, [](double e) { return e < 0 ? 1.0 : 1.0 - std::min(1.0, e); });
}
