#pragma once

#include "geometry/IESDatum.h"
#include "utils/NameMap.h"
#include "utils/Singleton.h"

#include <string>

// Process-wide cache of IES profiles by path string, filled on the scene-build thread only (no lock). A
// profile is read once and stays valid until the cache is destroyed.
class IESData : public Singleton<IESData>
{
public:
	IESData();
	~IESData() override;

	// Throws IESDataExcep ("IESDatumExcep: " and the reader's message); nothing is cached for a failed path.
	IESDatum* getIESDatum(const std::string& path);

private:
	NameMap<IESDatum*> datum_map;
};
