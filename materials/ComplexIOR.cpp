/*
 * Turns a material file's metal name into a table of complex refractive index, loaded once and
 * then shared. The cache resolves the name to a path, returns the set already held for that path,
 * or builds a new one and keeps it only after a successful load. The loader checks the file's kind
 * and size, parses it from memory, and resamples its energy table to wavelengths. Errors from the
 * path lookup and from the loader both leave the cache as ComplexIORExcep.
 */
#include "materials/ComplexIOR.h"

#include "materials/ComplexIORDataSet.h"
#include "materials/ComplexIORDataSetExcep.h"
#include "materials/ComplexIORExcep.h"
#include "utils/FileUtils.h"

#include "utils/StringUtils.h"

#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <sys/stat.h>

ComplexIOR::ComplexIOR(const std::string& base_dir_)
    : base_dir(base_dir_)
{
}

// The cache owns the sets, so pointers handed out by getDataSet dangle after this.
ComplexIOR::~ComplexIOR()
{
	data_sets.removeAndDeleteAll();
}

ComplexIORDataSet* ComplexIOR::getDataSet(const std::string& name)
{
	std::string path;
	try
	{
		path = FileUtils::getActualOSPath(FileUtils::join(base_dir, name));
	}
	catch(FileUtils::FileUtilsExcep& e)
	{
		throw ComplexIORExcep(e.what());
	}
	// The key is the resolved path, so two names that lead to the same file share one set.
	if(data_sets.isInserted(path))
		return data_sets.getValue(path);
	// The unique_ptr frees the set if the load throws. Nothing has been inserted by then, so a
	// later call for the same name tries the file again.
	auto set = std::make_unique<ComplexIORDataSet>();
	try
	{
		set->loadFromNKData(path);
	}
	catch(ComplexIORDataSetExcep& e)
	{
		throw ComplexIORExcep(e.what());
	}
	ComplexIORDataSet* result = set.release();
	data_sets.insert(path, result);
	return result;
}

namespace
{
// No measured table comes near this size; a bigger file is refused before it is read.
constexpr uint64_t MAX_FILE_SIZE = (uint64_t)64 << 20;
} // namespace

ComplexIORDataSet::ComplexIORDataSet() {}

ComplexIORDataSet::~ComplexIORDataSet() {}

void ComplexIORDataSet::loadFromNKData(const std::string& path)
{
	// Read whole, through the regular-file check: a FIFO would block the open, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw ComplexIORDataSetExcep("Failed to open file '" + path + "' for reading: it is not a regular file.");
	// A failing stat is passed over here, since the read below reports a file that cannot be
	// opened. A size of exactly MAX_FILE_SIZE is still accepted.
	struct stat st;
	if(stat(path.c_str(), &st) == 0 && (uint64_t)st.st_size > MAX_FILE_SIZE)
		throw ComplexIORDataSetExcep("Error processing file '" + path + "': it is larger than " +
		                             toString((uint64_t)(MAX_FILE_SIZE >> 20)) + " MiB.");
	std::string text;
	try
	{
		FileUtils::readEntireFile(path, text);
	}
	catch(const FileUtils::FileUtilsExcep&)
	{
		throw ComplexIORDataSetExcep("Failed to open file '" + path + "' for reading.");
	}
	std::istringstream file(text);
	// A new stream takes the global locale, which might expect a decimal comma; the classic one
	// keeps "1.5" readable whatever the program has set.
	file.imbue(std::locale::classic());
	const std::string refusal = "Error processing file '" + path + "': ";
	int units = 0;
	file >> units;
	if(!file)
		throw ComplexIORDataSetExcep(refusal + "it does not begin with the spectral units (1 for eV).");
	if(units != 1)
		throw ComplexIORDataSetExcep("Only spectral units of eV supported right now (units " + intToString(units) +
		                             " in file '" + path + "').");
	float start = 0, end = 0;
	int num = 0;
	file >> start >> end >> num;
	// Fewer than one interval gives no table step.
	if(!file || num < 1)
		throw ComplexIORDataSetExcep(refusal +
		                             "the units are not followed by the start energy, the end energy and the number "
		                             "of intervals (at least 1).");
	// Each of the N + 1 rows takes at least four bytes (" n k"): a count the rest of the file cannot hold is
	// refused before the tables are sized for it.
	const uint64_t rest = file.eof() ? 0 : text.size() - (uint64_t)file.tellg();
	// The sum is made in 64 bits, so the largest int cannot wrap. With num = 2, three rows need at
	// least 12 bytes. If the count ended the text, rest is 0 and any count is refused.
	if((uint64_t)num + 1 > rest / 4)
		throw ComplexIORDataSetExcep(refusal + "its " + toString((unsigned int)num) +
		                             " intervals need more rows than the remaining " + toString(rest) + " bytes hold.");
	// N intervals have N + 1 end points: from 1 to 5 eV with N = 4, the rows stand for 1, 2, 3, 4
	// and 5 eV.
	SpectrumGraph n_energy(start, end, num + 1);
	SpectrumGraph k_energy(start, end, num + 1);
	for(int i = 0; i <= num; ++i)
	{
		float n_i = 0, k_i = 0;
		file >> n_i >> k_i;
		// Reaching the end of the text right after the last number sets only eofbit, which is no
		// failure. Text after the last row is not read.
		if(file.fail())
			throw ComplexIORDataSetExcep(refusal + "row " + toString((unsigned int)i + 1) + " of its " +
			                             toString((unsigned int)num + 1) +
			                             " rows of n and k is missing or not a number.");
		n_energy.setValue(i, n_i);
		k_energy.setValue(i, k_i);
	}
	Reference<SpectrumGraph> n_new(new SpectrumGraph(400, 700, 100));
	Reference<SpectrumGraph> k_new(new SpectrumGraph(400, 700, 100));
	for(int j = 0; j < 100; ++j)
	{
		// Dividing by 99 puts the first of the 100 samples on 400 nm and the last on 700 nm.
		const float lambda = (float)(400.0 + (j / 99.0) * 300.0);
		// Converts nm to eV: 400 nm gives about 3.10 and 700 nm about 1.77. The source graphs have
		// energy as their axis, so the lookups below take eV despite the method's name.
		const float energy = 1241.136f / lambda;
		n_new->setValue(j, n_energy.getValueForWavelen(energy));
		k_new->setValue(j, k_energy.getValueForWavelen(energy));
	}
	// Assigned only once everything has been read, so a load that throws leaves the members as
	// they were.
	n = n_new;
	k = k_new;
}

// Needs a completed loadFromNKData, which is what sets n and k. The wavelength is in nm.
void ComplexIORDataSet::getNAndKForWavelength(double wavelength, double& n_out, double& k_out) const
{
	n_out = n->getValueForWavelen((float)wavelength);
	k_out = k->getValueForWavelen((float)wavelength);
}
