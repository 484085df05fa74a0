/*
 * Turns two melanin settings into absorption and scattering curves over wavelength, then answers a
 * renderer's queries from those curves. The constructor tabulates both laws once; later
 * extinction, transmittance and distance queries read the tables and ignore position, since the
 * medium is homogeneous. The double-precision methods evaluate the laws directly.
 */
#include "materials/Epidermis.h"

#include "materials/Dermis.h"
#include "materials/SkinTables.h"
#include "materials/UniformPhaseFunction.h"

Epidermis::Epidermis(const std::string& name_, int32_t precedence_, double melanin_fraction_,
                     double melanin_type_blend_)
    : LaneSampledMedium(name_, precedence_, false, true)
    , phase_function(std::make_unique<UniformPhaseFunction>())
    , melanin_fraction(SkinTables::clampFraction(melanin_fraction_))
    , melanin_type_blend(SkinTables::clampFraction(melanin_type_blend_))
{
	// The tables must be built in the body: they are declared before the two melanin members, so
	// an initialiser would run the lambda on unset values.
	absorption = SkinTables::tabulate([this](double l) { return calcSigmaAbsorption(l); });
	scattering = SkinTables::tabulate([this](double l) { return calcSigmaScatter(l); });
}

Epidermis::~Epidermis() {}

double Epidermis::calcSigmaAbsorption(double wavelength) const
{
	const double F = melanin_fraction, B = melanin_type_blend;
	// At 500 nm the two laws give about 67,900 (B = 1) and 43,900 (B = 0), so B = 0.5 yields about
	// 55,900 before F weights it against the baseline.
	const double melanin = B * 6.6e13 * std::pow(wavelength, -3.33) + (1.0 - B) * 2.9e17 * std::pow(wavelength, -4.75);
	return F * melanin + (1.0 - F) * Dermis::sigmaABaseline(wavelength);
}

double Epidermis::calcSigmaScatter(double wavelength) const
{
	return SkinTables::scatteringLaw(wavelength) * 1000.0;
}

double Epidermis::sigmaT(double wavelength) const
{
	return calcSigmaAbsorption(wavelength) + calcSigmaScatter(wavelength);
}

const PhaseFunction* Epidermis::getPhaseFunction() const
{
	return phase_function.get();
}

void Epidermis::sigmaScatter(ThreadContext&, const Vec4f&, const SpectralVector& wavelengths, SpectralVector& out) const
{
	scattering->getValues(wavelengths, out);
}

void Epidermis::sigmaT(ThreadContext&, const Vec4f&, const SpectralVector& wavelengths, SpectralVector& out) const
{
	SpectralVector s;
	absorption->getValues(wavelengths, out);
	scattering->getValues(wavelengths, s);
	out += s;
}

float Epidermis::sigmaT(ThreadContext&, const Vec4f&, float wavelength) const
{
	return absorption->getValueForWavelen(wavelength) + scattering->getValueForWavelen(wavelength);
}

void Epidermis::transmittance(ThreadContext& context, const Vec4f& pos, const Vec4f&, float dist,
                              const SpectralVector& wavelengths, SpectralVector& out) const
{
	// out first holds the extinctions and is then overwritten lane by lane: extinction 1000 over
	// distance 0.001 leaves exp(-1), about 0.37.
	sigmaT(context, pos, wavelengths, out);
	for(int i = 0; i < 8; ++i)
		out[i] = std::exp(-out[i] * dist);
}

void Epidermis::laneDistancePDFs(ThreadContext& context, const Vec4f& pos, const Vec4f&,
                                 const SpectralVector& wavelengths, float dist, SpectralVector& pdf,
                                 SpectralVector& not_scattered) const
{
	homogeneousLanePDFs(context, pos, wavelengths, dist, pdf, not_scattered);
}

// The maximum distance is ignored here and not passed on to the helper.
float Epidermis::sampleDistanceInLane(ThreadContext& context, const Vec4f& pos, const Vec4f&,
                                      const SpectralVector& wavelengths, int lane, float u, float) const
{
	return homogeneousLaneDistance(context, pos, wavelengths, lane, u);
}
