#pragma once

#include "materials/ComplexIOR.h"
#include "materials/PhongEnergyManager.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

// Process-wide tables for tests that build Phong materials: an energy manager whose disk cache lives in a
// temporary folder, and a complex-IOR cache over a folder holding the fixture "metal.nk".
class PhongTablesEnvironment final : public testing::Environment
{
public:
	static std::string cacheDir()
	{
		static const std::string dir =
		    (std::filesystem::temp_directory_path() / ("tavrin_phong_" + std::to_string(::getpid()))).string();
		return dir;
	}

	void SetUp() override
	{
		std::filesystem::create_directories(std::filesystem::path(cacheDir()) / "elc_cache");
		std::ofstream nk(std::filesystem::path(cacheDir()) / "metal.nk");
		// Energies 1.5 to 3.5 eV; a silver-like index, n small, k large.
		nk << "1 1.5 3.5 2\n0.2 4.0\n0.15 3.0\n0.3 2.0\n";
		nk.close();
		PhongEnergyManager::instance = new PhongEnergyManager();
		ComplexIOR::instance = new ComplexIOR(cacheDir());
	}
	void TearDown() override
	{
		delete PhongEnergyManager::instance;
		PhongEnergyManager::instance = nullptr;
		delete ComplexIOR::instance;
		ComplexIOR::instance = nullptr;
		std::filesystem::remove_all(cacheDir());
	}
};
