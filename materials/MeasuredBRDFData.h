#pragma once

#include "materials/MeasuredBRDF.h"
#include "materials/MeasuredBRDFDataExcep.h"
#include "utils/NameMap.h"
#include "utils/Singleton.h"

#include <string>

// The process-wide cache of bucketed measured BRDFs by file path; owns them. A failed load stores nothing.
class MeasuredBRDFData final : public Singleton<MeasuredBRDFData>
{
public:
	MeasuredBRDFData() {}
	~MeasuredBRDFData() override;

	// Throws MeasuredBRDFDataExcep "MeasuredBRDFExcep: " + the reader's message.
	MeasuredBRDF* getMeasuredBRDF(const std::string& path);

private:
	NameMap<MeasuredBRDF*> brdfs;
};
