/*
 * Loads each measured BRDF on first request and hands out the same cached pointer afterwards;
 * callers must not delete it.
 */
#include "materials/AdaptiveMeasuredBRDFData.h"

#include <memory>

AdaptiveMeasuredBRDFData::~AdaptiveMeasuredBRDFData()
{
	brdfs.removeAndDeleteAll();
}

AdaptiveMeasuredBRDF* AdaptiveMeasuredBRDFData::getMeasuredBRDF(const std::string& path)
{
	if(brdfs.isInserted(path))
		return brdfs.getValue(path);
	std::unique_ptr<AdaptiveMeasuredBRDF> brdf;
	try
	{
		brdf = std::make_unique<AdaptiveMeasuredBRDF>(path);
	}
	catch(const AdaptiveMeasuredBRDFExcep& e)
	{
		throw AdaptiveMeasuredBRDFDataExcep("AdaptiveMeasuredBRDFExcep: " + e.what());
	}
	// Ownership is released only after the insert, so an exception from it still frees the object.
	brdfs.insert(path, brdf.get());
	return brdf.release();
}
