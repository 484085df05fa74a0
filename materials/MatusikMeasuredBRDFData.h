#pragma once

#include "materials/MatusikMeasuredBRDF.h"
#include "materials/MatusikMeasuredBRDFDataExcep.h"
#include "utils/NameMap.h"
#include "utils/Singleton.h"

#include <string>

// A cache of half-angle-layout BRDFs by file path; owns them. A failed load stores nothing.
class MatusikMeasuredBRDFData final : public Singleton<MatusikMeasuredBRDFData>
{
public:
	MatusikMeasuredBRDFData() {}
	~MatusikMeasuredBRDFData() override;

	// Throws MatusikMeasuredBRDFDataExcep "MatusikMeasuredBRDFExcep: " + the reader's message.
	MatusikMeasuredBRDF* getMeasuredBRDF(const std::string& path);

private:
	NameMap<MatusikMeasuredBRDF*> brdfs;
};
