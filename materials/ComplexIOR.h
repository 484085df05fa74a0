#pragma once

#include "utils/NameMap.h"
#include "utils/Singleton.h"

#include <string>

class ComplexIORDataSet;

// Process-wide cache of complex-index data sets by resolved file path (relative names against the base
// directory, letter case of the file name ignored). Owns the sets; used while scenes load, no lock.
class ComplexIOR final : public Singleton<ComplexIOR>
{
public:
	explicit ComplexIOR(const std::string& base_dir);
	~ComplexIOR() override;

	// Loads on first use; throws ComplexIORExcep with the loader's or file lookup's message unchanged.
	ComplexIORDataSet* getDataSet(const std::string& name);

private:
	std::string base_dir;
	NameMap<ComplexIORDataSet*> data_sets;
};
