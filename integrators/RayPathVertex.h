#pragma once

#include "spectral/PolarisationVec.h"
#include "utils/Vec4f.h"

class FullHitInfo;
class Material;
class Medium;

// A vertex of a bidirectional subpath. In each pair, element 0 refers to the neighbour toward the eye end of
// the path and element 1 to the neighbour toward the light end, on eye and light subpaths alike.
struct alignas(16) RayPathVertex
{
	// Diagnostic print through conPrint.
	void debugPrint(bool verbose) const;

	const FullHitInfo* hit;    // kept by the builder
	const Medium* medium;      // the medium scattered in; null for a surface vertex
	const Material* material;  // the hit object's material at hit; null without an object or at a medium vertex
	bool sampled_delta;        // the leaving direction came from a delta distribution
	bool single_wavelength;    // a dispersive refraction here or before: only the eighth wavelength stays valid
	bool pass_through;         // a surface crossed without scattering
	PolarisationVec subpath_C; // subpath weight before this vertex's own scattering value
	PolarisationVec bsdfs;     // scattering value for the two stored directions
	double eye_pdf_ratio;      // product of pdf ratios toward the eye end
	double light_pdf_ratio;    // product of pdf ratios toward the light end
	float inv_generation_pdf;  // 1 / area pdf with which this vertex was produced
	double pdf_toward_light;   // area pdf of the light-side neighbour sampled from here
	double pdf_toward_eye;     // area pdf of the eye-side neighbour sampled from here
	float cosines[2];          // |normal . dirs[k]| (1 for medium vertices)
	Vec4f dirs[2];             // unit directions to the neighbours
	float edge_length[2];      // distances to the neighbours
	const Medium* edge_medium[2];
};
