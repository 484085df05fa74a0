/*
 * Loads a bucketed BRDF on the first request for its path and hands out the same pointer on later
 * requests.
 */
#include "materials/MeasuredBRDFData.h"

#include <memory>

MeasuredBRDFData::~MeasuredBRDFData()
{
	brdfs.removeAndDeleteAll();
}

MeasuredBRDF* MeasuredBRDFData::getMeasuredBRDF(const std::string& path)
{
	if(brdfs.isInserted(path))
		return brdfs.getValue(path);
	std::unique_ptr<MeasuredBRDF> brdf;
	try
	{
		brdf = std::make_unique<MeasuredBRDF>(path);
	}
	catch(const MeasuredBRDFExcep& e)
	{
		throw MeasuredBRDFDataExcep("MeasuredBRDFExcep: " + e.what());
	}
	// Released only after the insert, so a throwing insert still frees the BRDF.
	brdfs.insert(path, brdf.get());
	return brdf.release();
}
