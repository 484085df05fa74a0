#pragma once

#include "materials/AdaptiveMeasuredBRDF.h"
#include "materials/AdaptiveMeasuredBRDFDataExcep.h"
#include "utils/NameMap.h"
#include "utils/Singleton.h"

#include <string>

// The process-wide cache of adaptive measured BRDFs by file path; owns them. Filled while scenes load (no lock);
// a failed load stores nothing, so a later request retries.
class AdaptiveMeasuredBRDFData final : public Singleton<AdaptiveMeasuredBRDFData>
{
public:
	AdaptiveMeasuredBRDFData() {}
	~AdaptiveMeasuredBRDFData() override;

	// Throws AdaptiveMeasuredBRDFDataExcep "AdaptiveMeasuredBRDFExcep: " + the reader's message.
	AdaptiveMeasuredBRDF* getMeasuredBRDF(const std::string& path);

private:
	NameMap<AdaptiveMeasuredBRDF*> brdfs;
};
