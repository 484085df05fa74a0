#pragma once

#include <string>

class MatusikMeasuredBRDF;
class Medium;

// A half-angle-layout BRDF as a material of the small legacy interface; nothing renders with it.
class MatusikMeasuredBRDFMaterial
{
public:
	explicit MatusikMeasuredBRDFMaterial(const MatusikMeasuredBRDF* brdf_)
	    : brdf(brdf_)
	{
	}
	virtual ~MatusikMeasuredBRDFMaterial() {}

	virtual bool specular() const { return false; }
	virtual bool isNull() const { return false; }
	virtual const Medium* getInteriorMedium() const { return nullptr; }
	virtual bool dispersive() const { return false; }
	virtual std::string debugName() const { return "MeasuredBRDFMaterial"; }

	const MatusikMeasuredBRDF* getBRDF() const { return brdf; }

private:
	const MatusikMeasuredBRDF* brdf;
};
