/*
 * Computes spectral radiance for a daylight sky with a sun disc, and samples directions towards
 * that disc. The constructor turns the sun direction and turbidity into spectra, fitted
 * coefficients and a sampling frame, which the const queries afterwards only read. With an
 * atmosphere, a radiance query first tests the direction against the sun's disc and returns the
 * attenuated sun table on a hit; otherwise calcMAndY derives luminance and two mixing weights, and
 * skyRadiance blends three basis spectra to match them. sampleUnitdir and pdf work on the same
 * slightly widened cap, so the factor 1.001 must stay equal in both.
 */
#include "geometry/SkyLight.h"

#include "geometry/DaylightComponents.h"
#include "spectral/IrregularSpectrum.h"
#include "spectral/SpectralVector.h"
#include "spectral/SpectrumGraph.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>

namespace
{

// Extraterrestrial solar spectral radiance, 380 to 780 nm in 10 nm steps, W cm^-2 um^-1 sr^-1.
const double sun_radiance[41] = {1655.9,  1623.37, 2112.75, 2588.82, 2582.91, 2423.23, 2676.05, 2965.83, 3054.54,
                                 3005.75, 3066.37, 2883.04, 2871.21, 2782.5,  2710.06, 2723.36, 2636.13, 2550.38,
                                 2506.02, 2531.16, 2535.59, 2513.42, 2463.15, 2417.32, 2368.53, 2321.21, 2282.77,
                                 2233.98, 2197.02, 2152.67, 2109.79, 2072.83, 2024.04, 1987.08, 1942.72, 1907.24,
                                 1862.89, 1825.92, 0,       0,       0};

// Absorption coefficients of ozone, mixed gases and water vapour.
const double k_oWavelengths[64] = {300, 305, 310, 315, 320, 325, 330, 335, 340, 345, 350, 355, 445, 450, 455, 460,
                                   465, 470, 475, 480, 485, 490, 495, 500, 505, 510, 515, 520, 525, 530, 535, 540,
                                   545, 550, 555, 560, 565, 570, 575, 580, 585, 590, 595, 600, 605, 610, 620, 630,
                                   640, 650, 660, 670, 680, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790};
// Amplitudes pair with wavelengths by index, here and in the tables below. The constructor repeats
// the entry counts 64, 4 and 13 as literals, so adding an entry means changing both arrays and
// that call.
const double k_oAmplitudes[64] = {
    10,    4.8,   2.7,   1.35,  0.8,   0.38,  0.16,  0.075, 0.04,  0.019, 0.007, 0,     0.003, 0.003, 0.004, 0.006,
    0.008, 0.009, 0.012, 0.014, 0.017, 0.021, 0.025, 0.03,  0.035, 0.04,  0.045, 0.048, 0.057, 0.063, 0.07,  0.075,
    0.08,  0.085, 0.095, 0.103, 0.11,  0.12,  0.122, 0.12,  0.118, 0.115, 0.12,  0.125, 0.13,  0.12,  0.105, 0.09,
    0.079, 0.067, 0.057, 0.048, 0.036, 0.028, 0.023, 0.018, 0.014, 0.011, 0.01,  0.009, 0.007, 0.004, 0,     0};
const double k_gWavelengths[4] = {759, 760, 770, 771};
const double k_gAmplitudes[4] = {0, 3, 0.21, 0};
const double k_waWavelengths[13] = {689, 690, 700, 710, 720, 730, 740, 750, 760, 770, 780, 790, 800};
const double k_waAmplitudes[13] = {0,     0.016,   0.024,   0.0125, 1,      0.87, 0.061,
                                   0.001, 0.00001, 0.00001, 0.0006, 0.0175, 0.036};

// Coefficient a * T + b from single-precision constants.
inline double lin(float a, float b, double T)
{
	// The constants are rounded to float before being widened, so the result differs in the last
	// digits from the same formula written with double literals.
	return (double)a * T + (double)b;
}

} // namespace

float atmosphericTransmittance(float wavelength_nm, float sun_zenith_angle, float turbidity, const Spectrum& k_o,
                               const Spectrum& k_g, const Spectrum& k_wa)
{
	// The scattering terms below take the wavelength in micrometres, while the absorption tables
	// are looked up in nanometres.
	const float lambda_um = 0.001f * wavelength_nm;
	// Relative air mass: about 1 with the sun overhead, growing towards the horizon. The angle
	// comes in as radians and is converted to degrees for the power term, whose base is positive
	// only for zenith angles below 93.885 degrees.
	const float m = 1.0f / (std::cos(sun_zenith_angle) +
	                        0.15f * std::pow(93.885f - sun_zenith_angle * (180.0f / (float)M_PI), -1.253f));
	const float tau_r = std::exp(-0.008735f * std::pow(lambda_um, -4.08f) * m);
	// Aerosol amount, linear in turbidity: turbidity 2 gives 0.09216 - 0.04586 = 0.0463. It is
	// positive only above a turbidity of about 0.995, which keeps tau_a at or below 1.
	const float beta = 0.04608f * turbidity - 0.04586f;
	const float tau_a = std::exp(-beta * std::pow(lambda_um, -1.3f) * m);
	const float ko = k_o.getValueForWavelen(wavelength_nm);
	const float tau_o = std::exp(-0.35f * ko * m);
	const float kg = k_g.getValueForWavelen(wavelength_nm);
	// The denominator makes absorption grow more slowly than the air mass in strong bands. Where
	// the coefficient is 0 the exponent is 0 and the factor is exactly 1.
	const float tau_g = std::exp(-1.41f * kg * m / std::pow(1 + 118.93f * kg * m, 0.45f));
	const float kwa = k_wa.getValueForWavelen(wavelength_nm);
	const float tau_wa = std::exp(-0.2385f * kwa * 2 * m / std::pow(1 + 20.07f * kwa * 2 * m, 0.45f));
	// The five losses act independently along the same path, so their transmittances multiply.
	return tau_r * tau_a * tau_o * tau_g * tau_wa;
}

float calcSunRadiance(float sun_zenith_angle, float wavelength_nm, const Spectrum& sun_spectrum, float turbidity,
                      const Spectrum& k_o, const Spectrum& k_g, const Spectrum& k_wa, bool extra_atmospheric)
{
	const float s = sun_spectrum.getValueForWavelen(wavelength_nm);
	if(extra_atmospheric)
		return s;
	// The same product that the constructor tabulates in attenuated_sun_spectrum, but evaluated at
	// the exact wavelength asked for.
	return s * atmosphericTransmittance(wavelength_nm, sun_zenith_angle, turbidity, k_o, k_g, k_wa);
}

SkyLight::SkyLight(const Vec3<double>& sun_dir_, double turbidity_, bool extra_atmospheric_, PrintOutput& out)
    : sun_dir((float)sun_dir_.x, (float)sun_dir_.y, (float)sun_dir_.z, 0)
    , sun_dir_d(sun_dir_)
    , turbidity(turbidity_)
    , extra_atmospheric(extra_atmospheric_)
{
	// World z is up, so the z component is the cosine of the zenith angle. A component beyond 1 in
	// magnitude would give NaN here and in everything derived from the angle.
	sun_zenith_angle = std::acos(sun_dir_d.z);

	// 41 samples over 400 nm give the table's 10 nm step. The factor 1e10 takes the table to SI
	// units: 1e4 for cm^-2 to m^-2 times 1e6 for um^-1 to m^-1.
	sun_spectrum = std::make_unique<SpectrumGraph>(380.0f, 780.0f, 41, sun_radiance, 1e10);
	k_o_spectrum = std::make_unique<IrregularSpectrum>(k_oWavelengths, k_oAmplitudes, 64);
	k_g_spectrum = std::make_unique<IrregularSpectrum>(k_gWavelengths, k_gAmplitudes, 4);
	k_wa_spectrum = std::make_unique<IrregularSpectrum>(k_waWavelengths, k_waAmplitudes, 13);
	S0_spectrum = std::make_unique<SpectrumGraph>(300.0f, 830.0f, 54, DaylightComponents::S0Amplitudes, 1.0);
	S1_spectrum = std::make_unique<SpectrumGraph>(300.0f, 830.0f, 54, DaylightComponents::S1Amplitudes, 1.0);
	S2_spectrum = std::make_unique<SpectrumGraph>(300.0f, 830.0f, 54, DaylightComponents::S2Amplitudes, 1.0);
	// Luminance is linear in the spectrum, so with these three values stored, skyRadiance gets the
	// luminance of any mix from its weights without integrating again.
	S0_luminance = S0_spectrum->estimateLuminance();
	S1_luminance = S1_spectrum->estimateLuminance();
	S2_luminance = S2_spectrum->estimateLuminance();

	// Tabulated once so that a ray hitting the sun needs no exponentials. This step reads the
	// zenith angle, the sun spectrum and the three absorption spectra, so it must follow them.
	attenuated_sun_spectrum = std::make_unique<SpectrumGraph>(400.0f, 700.0f, 150);
	for(int i = 0; i < 150; ++i)
	{
		// Dividing by 149 puts the last of the 150 samples exactly on 700 nm; the step is about
		// 2.01 nm.
		const float wavelen = 400.0f + (float)i / 149.0f * 300.0f;
		const float transmittance = extra_atmospheric
		                                ? 1.0f
		                                : atmosphericTransmittance(wavelen, (float)sun_zenith_angle, (float)turbidity,
		                                                           *k_o_spectrum, *k_g_spectrum, *k_wa_spectrum);
		attenuated_sun_spectrum->setValue(i, sun_spectrum->getValueForWavelen(wavelen) * transmittance);
	}

	sun_angular_radius = 0.0046457880406600175;
	cos_sun_angular_radius = std::cos(sun_angular_radius);
	// Solid angle of the disc with the angular radius above: pi * 0.0046457^2 is about 6.78e-5
	// steradians. The two constants must change together.
	sun_solid_angle = 6.78060828631553e-5;
	cos_sampled_cap = std::cos(1.001 * sun_angular_radius);
	// Derived from the single-precision sun_dir, because sun_frame is built from that vector and
	// pdf has to agree with the directions it produces.
	sun_dir_unit = normalise(Vec3<double>(sun_dir.x, sun_dir.y, sun_dir.z));

	const double T = turbidity;
	// The five distribution coefficients, each linear in turbidity, in the order A to E that perez
	// reads as c[0] to c[4].
	const double Y[5] = {lin(0.1787f, -1.4640f, T), lin(-0.3554f, 0.4275f, T), lin(-0.0227f, 5.3251f, T),
	                     lin(0.1206f, -2.5771f, T), lin(-0.0670f, 0.3703f, T)};
	const double x[5] = {lin(-0.0193f, -0.2592f, T), lin(-0.0665f, 0.0008f, T), lin(-0.0004f, 0.2125f, T),
	                     lin(-0.0641f, -0.8989f, T), lin(-0.0033f, 0.0452f, T)};
	const double y[5] = {lin(-0.0167f, -0.2608f, T), lin(-0.0950f, 0.0092f, T), lin(-0.0079f, 0.2102f, T),
	                     lin(-0.0441f, -1.6537f, T), lin(-0.0109f, 0.0529f, T)};
	std::copy(Y, Y + 5, perez_Y);
	std::copy(x, x + 5, perez_x);
	std::copy(y, y + 5, perez_y);

	const double ts = sun_zenith_angle;
	const double chi = (4.0 / 9.0 - T / 120.0) * (M_PI - 2 * ts);
	// The fit gives thousands of candelas per square metre, hence the factor 1000. With turbidity
	// 2 and the sun overhead, chi is about 1.344, its tangent about 4.33, and the result about
	// 15,500.
	zenith_Y = ((4.0453 * T - 4.9710) * std::tan(chi) - 0.2155 * T + 2.4192) * 1000.0;
	out.print("Sky zenith luminance: " + doubleToString(zenith_Y, 5) + " cdm^-2");

	const double t2 = ts * ts, t3 = t2 * ts, T2 = T * T;
	zenith_x = T2 * (0.00166 * t3 - 0.00375 * t2 + 0.00209 * ts) +
	           T * (-0.02903 * t3 + 0.06377 * t2 - 0.03202 * ts + 0.00394) +
	           (0.11693 * t3 - 0.21196 * t2 + 0.06052 * ts + 0.25889);
	zenith_y = T2 * (0.00275 * t3 - 0.00610 * t2 + 0.00317 * ts) +
	           T * (-0.04214 * t3 + 0.08970 * t2 - 0.04153 * ts + 0.00516) +
	           (0.15346 * t3 - 0.26756 * t2 + 0.06670 * ts + 0.26688);

	// Values of the distributions at the zenith itself, where cos theta is 1 and the angle to the
	// sun equals the sun's zenith angle. Dividing by them in calcMAndY makes the sky take exactly
	// the zenith values in that direction.
	perez_Y_zenith = perez(1.0, ts, perez_Y);
	perez_x_zenith = perez(1.0, ts, perez_x);
	perez_y_zenith = perez(1.0, ts, perez_y);

	const Vec4f& s = sun_dir;
	Vec4f t;
	// Picks a tangent perpendicular to the sun direction. Keeping the larger of x and y keeps the
	// length non-zero for a unit vector: a sun at (0, 0, 1) takes the second branch and gives (0,
	// 1, 0).
	if(std::fabs(s.x) > std::fabs(s.y))
		t = Vec4f(-s.z, 0, s.x, 0) / std::sqrt(s.x * s.x + s.z * s.z);
	else
		t = Vec4f(0, s.z, -s.y, 0) / std::sqrt(s.y * s.y + s.z * s.z);
	sun_frame = Matrix4f(t, cross(s, t), s, Vec4f(0, 0, 0, 1));
}

SkyLight::~SkyLight() {}

double SkyLight::perez(double cos_theta, double gamma, const double* c)
{
	const double cos_gamma = std::cos(gamma);
	// The first factor depends on height above the horizon, the second on angular distance from
	// the sun. Callers must keep cos_theta above 0, since it divides the exponent.
	return (1 + c[0] * std::exp(c[1] / cos_theta)) * (1 + c[2] * std::exp(c[3] * gamma) + c[4] * cos_gamma * cos_gamma);
}

double SkyLight::perezFunc(double theta, double gamma, double A, double B, double C, double D, double E) const
{
	const double c[5] = {A, B, C, D, E};
	return perez(std::cos(theta), gamma, c);
}

bool SkyLight::rayPointsAtSun(const Vec4f& dir) const
{
	// Expects a unit direction and applies no horizon adjustment, unlike getSpectralRadiance.
	return dot(dir, sun_dir) >= cos_sun_angular_radius;
}

void SkyLight::calcMAndY(const Vec4f& dir, double& M1, double& M2, double& Y) const
{
	// Rounding can push the dot product of two unit vectors just past 1, where acos would return
	// NaN.
	const double cos_gamma =
	    std::clamp((double)dir.x * sun_dir_d.x + (double)dir.y * sun_dir_d.y + (double)dir.z * sun_dir_d.z, -1.0, 1.0);
	const double gamma = std::acos(cos_gamma);
	const double cos_theta = dir.z;
	Y = perez(cos_theta, gamma, perez_Y) / perez_Y_zenith * zenith_Y;
	const double x = perez(cos_theta, gamma, perez_x) / perez_x_zenith * zenith_x;
	const double y = perez(cos_theta, gamma, perez_y) / perez_y_zenith * zenith_y;
	// Weights of the second and third basis spectra that reproduce chromaticity (x, y). For x =
	// 0.3127 and y = 0.3290, K is about -0.1373, M1 about -0.290 and M2 about -0.667.
	const double K = 0.0241 + 0.2562 * x - 0.7341 * y;
	M1 = (-1.3515 - 1.7703 * x + 5.9114 * y) / K;
	M2 = (0.0300 - 31.4424 * x + 30.0717 * y) / K;
}

void SkyLight::skyRadiance(const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance) const
{
	double M1, M2, Y;
	calcMAndY(dir, M1, M2, Y);
	// Scales the mix so that its luminance equals Y; the weights alone fix only its colour.
	const double k = Y / (S0_luminance + M1 * S1_luminance + M2 * S2_luminance);
	SpectralVector s0, s1, s2;
	S0_spectrum->getValues(wavelengths, s0);
	S1_spectrum->getValues(wavelengths, s1);
	S2_spectrum->getValues(wavelengths, s2);
	for(int i = 0; i < 8; ++i)
	{
		const double v = (s0[i] + M1 * s1[i] + M2 * s2[i]) * k;
		// Negative weights can drive the mix below zero at some wavelengths, and radiance must not
		// be negative.
		radiance[i] = v > 0 ? (float)v : 0.0f;
	}
}

void SkyLight::getSpectralRadiance(const Vec4f& dir, const SpectralVector& wavelengths, SpectralVector& radiance,
                                   bool& hit_sun) const
{
	if(extra_atmospheric)
	{
		hit_sun = dot(dir, sun_dir) >= cos_sun_angular_radius;
		if(hit_sun)
			attenuated_sun_spectrum->getValues(wavelengths, radiance);
		else
			for(int i = 0; i < 8; ++i)
				radiance[i] = 0;
		return;
	}
	Vec4f d = dir;
	// Directions at or below the horizon take the sky colour just above it, which keeps cos_theta
	// positive for perez. For example (0.8, 0, -0.6) becomes about (1, 0, 0.000125). The sun test
	// below uses the lifted direction too.
	if(d.z <= 0.001f)
	{
		d.z = 0.0001f;
		d = normalise(d);
	}
	hit_sun = dot(d, sun_dir) >= cos_sun_angular_radius;
	if(hit_sun)
		attenuated_sun_spectrum->getValues(wavelengths, radiance);
	else
		skyRadiance(d, wavelengths, radiance);
}

double SkyLight::pdf(const Vec4f& dir) const
{
	// The support is the cap that sampleUnitdir covers (the disc widened by 0.1 per cent), tested in double
	// precision on the normalised direction; the tolerance covers the single-precision rounding of sampled
	// directions (about 1e-10 here).
	const Vec3<double> d = normalise(Vec3<double>(dir.x, dir.y, dir.z));
	// The density is constant, about 14,748 per steradian, because sampleUnitdir spreads its
	// directions evenly over the cap.
	return dot(d, sun_dir_unit) >= cos_sampled_cap - 1e-9 ? 1 / sun_solid_angle : 0;
}

void SkyLight::sampleUnitdir(const Vec2<float>& samples, Vec4f& dir) const
{
	// The square root makes the density even over the disc's area: samples.y = 0.25 gives half the
	// radius, which encloses a quarter of the area. For so small a cap the difference between disc
	// and sphere is negligible.
	const float alpha = std::sqrt(samples.y) * 1.001f * (float)sun_angular_radius;
	const float phi = 2 * (float)M_PI * samples.x;
	const float sin_alpha = std::sin(alpha);
	dir = sun_frame.getColumn(0) * (std::cos(phi) * sin_alpha) + sun_frame.getColumn(1) * (std::sin(phi) * sin_alpha) +
	      sun_frame.getColumn(2) * std::cos(alpha);
}

bool SkyLight::shouldSampleSkyLight(const Vec3<double>& v) const
{
	// The slack of 0.01 accepts surfaces turned up to about 0.57 degrees past edge-on. This
	// exceeds the sun's angular radius of about 0.27 degrees, so a partly visible disc still
	// counts.
	return dot(v, sun_dir_d) >= -0.01;
}
