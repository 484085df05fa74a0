/*
 * Models light absorption and scattering in a blood-carrying skin layer. The constructor first
 * turns plotted hemoglobin curves into spectra, then tabulates the absorption and scattering
 * models built on them. Queries for a whole set of wavelengths read those tables, while the
 * single-wavelength extinction evaluates the models directly. Distance sampling and its densities
 * go to the base class's homogeneous helpers.
 */
#include "materials/Dermis.h"

#include "materials/SkinTables.h"
#include "materials/UniformPhaseFunction.h"

namespace
{

// Hemoglobin absorption as read off a logarithmic plot, one coordinate per 10 nm from 400 to 700 nm.
const float hemoglobin_1_plot[31] = {417, 440, 442, 404, 373, 355, 341, 327, 315, 311, 305, 304, 312, 339, 348, 340,
                                     327, 342, 331, 288, 226, 192, 170, 147, 137, 128, 123, 118, 118, 118, 119};
const float hemoglobin_2_plot[31] = {411, 422, 434, 447, 430, 381, 308, 295, 292, 299, 304, 315, 323, 335, 341, 345,
                                     346, 340, 326, 315, 292, 273, 253, 245, 236, 231, 225, 218, 210, 205, 199};

// Undoes the logarithmic axis: 402 plot units span four decades starting at 0.01. A coordinate of
// 201 gives 10^0 = 1, 402 gives 100, and the 417 that opens the first table gives about 141.
std::unique_ptr<SpectrumGraph> hemoglobinSpectrum(const float* plot)
{
	float values[31];
	for(int i = 0; i < 31; ++i)
		values[i] = (float)std::pow(10.0, (double)(4.f * plot[i] / 402.f - 2.f));
	return std::make_unique<SpectrumGraph>(400.f, 700.f, 31, values, 1000.0);
}

} // namespace

Dermis::Dermis(const std::string& name_, int32_t precedence_, double hemoglobin_fraction_)
    : LaneSampledMedium(name_, precedence_, false, true)
    , hemoglobin_fraction(SkinTables::clampFraction(hemoglobin_fraction_))
    , hemoglobin_1(hemoglobinSpectrum(hemoglobin_1_plot))
    , hemoglobin_2(hemoglobinSpectrum(hemoglobin_2_plot))
    , phase_function(std::make_unique<UniformPhaseFunction>())
{
	// Must follow the member initialisers, because the absorption model reads the hemoglobin
	// fraction and both hemoglobin spectra.
	absorption = SkinTables::tabulate([this](double l) { return calcSigmaAbsorption(l); });
	scattering = SkinTables::tabulate([this](double l) { return calcSigmaScatter(l); });
}

// Defined here because destroying the unique_ptr members needs complete types, and the header only
// forward-declares them.
Dermis::~Dermis() {}

// An exponential decay over a constant floor: about 232 at 400 nm, falling to about 27 at 700 nm.
double Dermis::sigmaABaseline(double wavelength)
{
	return (std::exp((wavelength - 154.0) / -66.199996948242188) * 8.53 + 0.024399999529123306) * 1000.0;
}

double Dermis::calcSigmaAbsorption(double wavelength) const
{
	// H weights blood against bloodless skin: 0 leaves the baseline alone, 1 the hemoglobin alone.
	// Within the blood, the two forms are mixed 3 to 1.
	const double H = hemoglobin_fraction;
	const double hb = 0.75 * hemoglobin_1->getValueForWavelen((float)wavelength) +
	                  0.25 * hemoglobin_2->getValueForWavelen((float)wavelength);
	return H * hb + (1.0 - H) * sigmaABaseline(wavelength);
}

double Dermis::calcSigmaScatter(double wavelength) const
{
	return SkinTables::scatteringLaw(wavelength) * 500.0;
}

double Dermis::sigmaT(double wavelength) const
{
	return calcSigmaAbsorption(wavelength) + calcSigmaScatter(wavelength);
}

// The medium keeps ownership; the pointer is valid as long as the medium lives.
const PhaseFunction* Dermis::getPhaseFunction() const
{
	return phase_function.get();
}

void Dermis::sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector& wavelengths, SpectralVector& out) const
{
	scattering->getValues(wavelengths, out);
}

void Dermis::sigmaT(ThreadContext&, const Vec4f&, const SpectralVector& wavelengths, SpectralVector& out) const
{
	SpectralVector s;
	// out is written before wavelengths is read a second time, so the two must not be the same
	// vector.
	absorption->getValues(wavelengths, out);
	scattering->getValues(wavelengths, s);
	out += s;
}

// Can differ slightly from the table-based overload, which works from tabulated values.
float Dermis::sigmaT(ThreadContext&, const Vec4f&, float wavelength) const
{
	return (float)sigmaT((double)wavelength);
}

void Dermis::transmittance(ThreadContext& context, const Vec4f& pos, const Vec4f&, float dist,
                           const SpectralVector& wavelengths, SpectralVector& out) const
{
	// out holds the extinction first and is then overwritten by exp(-extinction * dist). An
	// extinction of 250 per metre over 0.004 m gives exp(-1), about 0.37; a distance of 0 gives 1.
	sigmaT(context, pos, wavelengths, out);
	for(int i = 0; i < 8; ++i)
		out[i] = std::exp(-out[i] * dist);
}

void Dermis::laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f&, const SpectralVector& wavelengths,
                              float dist, SpectralVector& pdf, SpectralVector& not_scattered) const
{
	homogeneousLanePDFs(context, pos, wavelengths, dist, pdf, not_scattered);
}

// The maximum distance is not passed on, so the result is not cut to it.
float Dermis::sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f&,
                                   const SpectralVector& wavelengths, int lane, float u, float) const
{
	return homogeneousLaneDistance(context, pos, wavelengths, lane, u);
}
