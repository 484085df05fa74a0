#pragma once

#include "geometry/SkyModelInterface.h"
#include "utils/Matrix4f.h"

#include <memory>

class IrregularSpectrum;
class PrintOutput;
class Spectrum;
class SpectrumGraph;

// The analytic daylight sky: Perez luminance and chromaticity distributions anchored at the zenith values
// for the turbidity, turned into spectra with the CIE daylight basis, and a sun disc whose spectrum is the
// extraterrestrial solar spectrum attenuated along the sun's path (or not, extra_atmospheric: then the sky
// is black). Everything depending only on the sun and turbidity is computed by the constructor.
// sun_dir must be unit length.
class SkyLight final : public SkyModelInterface
{
public:
	SkyLight(const Vec3<double>& sun_dir, double turbidity, bool extra_atmospheric, PrintOutput& out);
	~SkyLight() override;

	void getSpectralRadiance(const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance,
	                         bool& hit_sun) const override;
	double pdf(const Vec4f& dir) const override;
	void sampleUnitdir(const Vec2<float>& samples, Vec4f& dir) const override;
	bool shouldSampleSkyLight(const Vec3<double>& v) const override;

	bool rayPointsAtSun(const Vec4f& dir) const;
	void calcMAndY(const Vec4f& dir, double& M1, double& M2, double& Y) const;
	void skyRadiance(const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance) const;
	double perezFunc(double theta, double gamma, double A, double B, double C, double D, double E) const;

	double getZenithY() const { return zenith_Y; }
	double getSunSolidAngle() const { return sun_solid_angle; }
	const SpectrumGraph& getSunSpectrum() const { return *sun_spectrum; }
	const SpectrumGraph& getAttenuatedSunSpectrum() const { return *attenuated_sun_spectrum; }

private:
	static double perez(double cos_theta, double gamma, const double* c);

	Matrix4f sun_frame;
	Vec4f sun_dir;
	std::unique_ptr<SpectrumGraph> sun_spectrum;
	std::unique_ptr<SpectrumGraph> attenuated_sun_spectrum;
	std::unique_ptr<IrregularSpectrum> k_o_spectrum;
	std::unique_ptr<IrregularSpectrum> k_g_spectrum;
	std::unique_ptr<IrregularSpectrum> k_wa_spectrum;
	std::unique_ptr<SpectrumGraph> S0_spectrum;
	std::unique_ptr<SpectrumGraph> S1_spectrum;
	std::unique_ptr<SpectrumGraph> S2_spectrum;
	double S0_luminance, S1_luminance, S2_luminance;
	Vec3<double> sun_dir_d;
	double sun_angular_radius;
	double sun_solid_angle;
	double cos_sun_angular_radius;
	double cos_sampled_cap;    // cosine of the angular radius that sampleUnitdir covers
	Vec3<double> sun_dir_unit; // the sampling frame's sun direction, normalised in double precision
	double sun_zenith_angle;
	double perez_Y[5], perez_x[5], perez_y[5];
	double turbidity;
	double zenith_Y, zenith_x, zenith_y;
	double perez_Y_zenith, perez_x_zenith, perez_y_zenith;
	bool extra_atmospheric;
};

// Transmittance of the atmosphere along the sun's path at a wavelength (Rayleigh, aerosol, ozone, mixed
// gases and 2 cm of water vapour).
float atmosphericTransmittance(float wavelength_nm, float sun_zenith_angle, float turbidity, const Spectrum& k_o,
                               const Spectrum& k_g, const Spectrum& k_wa);
float calcSunRadiance(float sun_zenith_angle, float wavelength_nm, const Spectrum& sun_spectrum, float turbidity,
                      const Spectrum& k_o, const Spectrum& k_g, const Spectrum& k_wa, bool extra_atmospheric);
