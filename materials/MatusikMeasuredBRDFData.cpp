/*
 * Loads a BRDF on the first request for its path, returns the stored pointer afterwards, and
 * deletes the stored BRDFs on destruction.
 */
#include "materials/MatusikMeasuredBRDFData.h"

#include <memory>

MatusikMeasuredBRDFData::~MatusikMeasuredBRDFData()
{
	brdfs.removeAndDeleteAll();
}

MatusikMeasuredBRDF* MatusikMeasuredBRDFData::getMeasuredBRDF(const std::string& path)
{
	if(brdfs.isInserted(path))
		return brdfs.getValue(path);
	std::unique_ptr<MatusikMeasuredBRDF> brdf;
	try
	{
		brdf = std::make_unique<MatusikMeasuredBRDF>(path);
	}
	catch(const MatusikMeasuredBRDFExcep& e)
	{
		throw MatusikMeasuredBRDFDataExcep("MatusikMeasuredBRDFExcep: " + e.what());
	}
	// The unique_ptr keeps ownership until the insert has finished, so a throwing insert still
	// frees the BRDF.
	brdfs.insert(path, brdf.get());
	return brdf.release();
}
