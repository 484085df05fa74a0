/*
 * Looks a path up in the map and, on a miss, reads and stores the profile, which the destructor
 * deletes.
 */
#include "geometry/IESData.h"

#include "geometry/IESDataExcep.h"
#include "geometry/IESDatumExcep.h"

#include <memory>

IESData::IESData() {}

IESData::~IESData()
{
	datum_map.removeAndDeleteAll();
}

IESDatum* IESData::getIESDatum(const std::string& path)
{
	if(datum_map.isInserted(path))
		return datum_map.getValue(path);
	std::unique_ptr<IESDatum> datum;
	try
	{
		datum = std::make_unique<IESDatum>(path);
	}
	catch(const IESDatumExcep& e)
	{
		throw IESDataExcep("IESDatumExcep: " + e.what());
	}
	// Ownership is given up only once insert has returned.
	IESDatum* const p = datum.get();
	datum_map.insert(path, p);
	datum.release();
	return p;
}
