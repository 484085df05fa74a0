/*
 * Evaluates scattering, transmittance and distance sampling for air that thins exponentially with
 * altitude. Point queries turn a position into an altitude and evaluate the Rayleigh and aerosol
 * terms there. Ray queries use ProfileWalk, which integrates the two density profiles segment by
 * segment without reference to wavelength; the ground-level coefficients are multiplied in
 * afterwards, so one walk serves 8 wavelengths. Transmittance and distance densities get their
 * integrals through depth, while distance sampling runs the same walk and inverts it.
 */
#include "materials/AtmosphereMedium.h"

#include "materials/AtmospherePhaseFunction.h"

#include <algorithm>
#include <cmath>

namespace
{

// Reciprocal scale heights, 1 / 7994 m here and 1 / 1200 m for aerosols. Climbing 1200 m cuts the
// aerosol term to about 37% but the Rayleigh term just to about 86%.
constexpr double rayleigh_altitude_factor = 0.00012509382036527395;
constexpr double aerosol_altitude_factor = 0.0008333333333333334;
constexpr double rayleigh_numerator = 1112925.0;
// The largest finite float, which sampleDistanceInLane returns when the ray does not scatter.
constexpr float no_scatter = 3.4028235e+38f;

double lambda4(float wavelength)
{
	const float l2 = wavelength * wavelength;
	return (double)(l2 * l2);
}

} // namespace

// The phase function receives this medium while it is still being built, so its constructor may
// store the pointer but not call through it.
AtmosphereMedium::AtmosphereMedium(const std::string& name_, int32_t precedence_, double turbidity_,
                                   const Vec4f& centre_)
    : LaneSampledMedium(name_, precedence_, false, true)
    , centre(centre_[0], centre_[1], centre_[2], 1.f)
    , phase_function(std::make_unique<AtmospherePhaseFunction>(this))
    , turbidity(turbidity_)
    , aerosol_coeff(std::max(0.0, (turbidity_ - 1.0) * 1.2162283488739053e-05))
{
}

// Defined here because unique_ptr needs the complete AtmospherePhaseFunction type to delete it.
AtmosphereMedium::~AtmosphereMedium() {}

const PhaseFunction* AtmosphereMedium::getPhaseFunction() const
{
	return phase_function.get();
}

double AtmosphereMedium::altitude(const Vec4f& pos) const
{
	// Differences and squares are taken in double: a float near 6.4 million resolves just 0.5 m,
	// and the altitude is a small difference between two numbers of that size.
	const double x = (double)pos[0] - centre[0], y = (double)pos[1] - centre[1], z = (double)pos[2] - centre[2];
	const double h = std::sqrt(x * x + y * y + z * z) - earth_radius;
	return h <= 0 ? 0.0 : h;
}

double AtmosphereMedium::rayleigh(float wavelength, double h)
{
	// At wavelength 500 lambda^4 is 6.25e10, which gives about 1.78e-5 per metre at h = 0; at 400
	// it is about 4.35e-5.
	return rayleigh_numerator / lambda4(wavelength) * std::exp(-rayleigh_altitude_factor * h);
}

double AtmosphereMedium::aerosol(double h) const
{
	return aerosol_coeff * std::exp(-aerosol_altitude_factor * h);
}

double AtmosphereMedium::rayleighFraction(float wavelength, const Vec4f& pos) const
{
	const double h = altitude(pos);
	const double r = rayleigh(wavelength, h);
	// With turbidity 2 at ground level and wavelength 500 this is 1.78 / (1.22 + 1.78), about
	// 0.59. Aerosols thin out faster, so the share rises with altitude; at turbidity 1 the aerosol
	// term is 0 and the share is 1.
	return r / (aerosol(h) + r);
}

// Unlike the overload for 8 wavelengths, this one leaves the aerosols out.
double AtmosphereMedium::sigmaScatter(float wavelength, const Vec4f& pos) const
{
	return rayleigh(wavelength, altitude(pos));
}

double AtmosphereMedium::averageSigmaScatter(float wavelength, const Vec4f&) const
{
	// Half the ground-level total, whatever the position.
	return (rayleigh_numerator / lambda4(wavelength) + aerosol_coeff) * 0.5;
}

void AtmosphereMedium::sigmaScatter(ThreadContext&, const Vec4f& pos, const SpectralVector& wavelengths,
                                    SpectralVector& out) const
{
	const double h = altitude(pos);
	const double m = aerosol(h);
	for(int i = 0; i < 8; ++i)
		out[i] = (float)(rayleigh(wavelengths[i], h) + m);
}

void AtmosphereMedium::sigmaT(ThreadContext& context, const Vec4f& pos, const SpectralVector& wavelengths,
                              SpectralVector& out) const
{
	// Without absorption extinction equals scattering; sharing the code keeps their ratio at
	// exactly 1.
	sigmaScatter(context, pos, wavelengths, out);
}

float AtmosphereMedium::sigmaT(ThreadContext&, const Vec4f& pos, float wavelength) const
{
	const double h = altitude(pos);
	return (float)(rayleigh(wavelength, h) + aerosol(h));
}

namespace
{

// (e^z - 1) / z, 1 at z = 0.
double expm1OverZ(double z)
{
	// Near 0 the quotient tends to 0 / 0, so the first two series terms replace it; the next term,
	// z * z / 6, is below double precision there. expm1 keeps the digits that exp(z) - 1 would
	// lose.
	return std::fabs(z) < 1e-8 ? 1.0 + 0.5 * z : std::expm1(z) / z;
}

// The two altitude profiles along a ray, node by node. Between nodes the altitude is linear, so each profile is
// an exponential with a closed-form integral. The nodes depend only on the ray, never on the distance asked.
struct ProfileWalk
{
	ProfileWalk(const AtmosphereMedium& m_, const Vec4f& pos_, const Vec4f& dir_)
	    : m(m_)
	    , pos(pos_)
	    , dir(dir_)
	{
		// next() moves h1 into h0, so the starting altitude goes into h1 first. As step is still
		// 0, the walk then starts on [0, step].
		h1 = altitudeAt(0.0);
		next();
	}

	double altitudeAt(double t) const
	{
		const Vec4f p(pos[0] + (float)(dir[0] * t), pos[1] + (float)(dir[1] * t), pos[2] + (float)(dir[2] * t), 1.f);
		return m.altitude(p);
	}

	// Moves to the next segment [t0, t0 + step].
	void next()
	{
		// t0 must advance by the old step, and h0 must take the old h1, before both are
		// overwritten.
		t0 += step;
		h0 = h1;
		// The step is 2000 m up to an altitude of 10 km and grows in proportion above it, to 10000
		// m at 50 km.
		step = AtmosphereMedium::profile_step * std::max(1.0, h0 / 10000.0);
		h1 = altitudeAt(t0 + step);
		// High up and climbing: nothing left to meet.
		empty = h0 > AtmosphereMedium::top_altitude && h1 >= h0;
		e_r = std::exp(-rayleigh_altitude_factor * h0);
		e_m = std::exp(-aerosol_altitude_factor * h0);
		// Change of the exponent per metre along the ray. A rise of 1000 m over a 2000 m step
		// gives b_r of about -6.25e-5; a descending segment gives a positive value.
		b_r = -rayleigh_altitude_factor * (h1 - h0) / step;
		b_m = -aerosol_altitude_factor * (h1 - h0) / step;
	}

	// Integrals of the two profiles over the first x metres of the segment.
	double rayleighIntegral(double x) const { return empty ? 0.0 : e_r * x * expm1OverZ(b_r * x); }
	// The integral of e * exp(b * s) from 0 to x is e * (exp(b * x) - 1) / b. Writing it with
	// expm1OverZ lets a level segment, where b is 0, go through the same formula.
	double aerosolIntegral(double x) const { return empty ? 0.0 : e_m * x * expm1OverZ(b_m * x); }
	double rayleighAt(double x) const { return empty ? 0.0 : e_r * std::exp(b_r * x); }
	double aerosolAt(double x) const { return empty ? 0.0 : e_m * std::exp(b_m * x); }

	const AtmosphereMedium& m;
	Vec4f pos, dir;
	double t0 = 0, step = 0, h0 = 0, h1 = 0;
	double e_r = 0, e_m = 0, b_r = 0, b_m = 0;
	bool empty = false;
};

} // namespace

AtmosphereMedium::Depth AtmosphereMedium::depth(const Vec4f& pos, const Vec4f& dir, double dist) const
{
	ProfileWalk w(*this, pos, dir);
	Depth d{0, 0, 0, 0};
	// Whole segments are added here and the one holding dist is added below. Near the ground a
	// dist of 5000 takes two segments of 2000 and leaves x = 1000. A ray that leaves the
	// atmosphere stops at an empty segment, whose terms are 0 however large x is.
	while(w.t0 + w.step < dist && !w.empty)
	{
		d.rayleigh_depth += w.rayleighIntegral(w.step);
		d.aerosol_depth += w.aerosolIntegral(w.step);
		w.next();
	}
	const double x = std::max(0.0, dist - w.t0);
	d.rayleigh_depth += w.rayleighIntegral(x);
	d.aerosol_depth += w.aerosolIntegral(x);
	d.rayleigh_profile = w.rayleighAt(x);
	d.aerosol_profile = w.aerosolAt(x);
	return d;
}

void AtmosphereMedium::transmittance(ThreadContext&, const Vec4f& pos, const Vec4f& dir, float dist,
                                     const SpectralVector& wavelengths, SpectralVector& out) const
{
	const Depth d = depth(pos, dir, dist);
	for(int i = 0; i < 8; ++i)
		out[i] = (float)std::exp(-(rayleigh(wavelengths[i], 0.0) * d.rayleigh_depth + aerosol_coeff * d.aerosol_depth));
}

void AtmosphereMedium::laneDistancePDFs(ThreadContext&, const Vec4f& pos, const Vec4f& dir,
                                        const SpectralVector& wavelengths, float dist, SpectralVector& pdf,
                                        SpectralVector& not_scattered) const
{
	const Depth d = depth(pos, dir, dist);
	for(int j = 0; j < 8; ++j)
	{
		const double r = rayleigh(wavelengths[j], 0.0);
		const double survive = std::exp(-(r * d.rayleigh_depth + aerosol_coeff * d.aerosol_depth));
		not_scattered[j] = (float)survive;
		// Extinction at dist times the chance of getting that far, which is the density
		// sampleDistanceInLane draws from.
		pdf[j] = (float)((r * d.rayleigh_profile + aerosol_coeff * d.aerosol_profile) * survive);
	}
}

float AtmosphereMedium::sampleDistanceInLane(ThreadContext&, const Vec4f& pos, const Vec4f& dir,
                                             const SpectralVector& wavelengths, int lane, float u, float max_dist) const
{
	const double r = rayleigh(wavelengths[lane], 0.0);
	// Optical depth at which the ray scatters: u = 0.5 gives about 0.693. log1p keeps precision
	// for small u.
	const double target = -std::log1p(-(double)u);
	ProfileWalk w(*this, pos, dir);
	double tau = 0;
	for(;;)
	{
		// The segment is not clipped to max_dist, so a returned distance may lie beyond it.
		if(w.empty || w.t0 >= (double)max_dist)
			return no_scatter;
		const double seg = r * w.rayleighIntegral(w.step) + aerosol_coeff * w.aerosolIntegral(w.step);
		if(tau + seg >= target)
			break;
		tau += seg;
		w.next();
	}
	// Solve r * I_r(x) + a * I_m(x) = target - tau on [0, step]: Newton steps kept inside a shrinking bracket.
	const double want = target - tau;
	// u = 0 gives a target of 0 and ends at the segment start.
	if(!(want > 0))
		return (float)w.t0;
	double lo = 0, hi = w.step;
	const double sigma0 = r * w.e_r + aerosol_coeff * w.e_m;
	// The first guess treats the extinction at the segment start as constant: want 0.03 at 3e-5
	// per metre starts at 1000 m.
	double x = sigma0 > 0 ? std::min(want / sigma0, hi) : 0.5 * hi;
	for(int it = 0; it < 60; ++it)
	{
		const double g = r * w.rayleighIntegral(x) + aerosol_coeff * w.aerosolIntegral(x) - want;
		if(g == 0)
			break;
		// g grows with x, so its sign tells which side of the root x is on, and the root stays
		// between lo and hi.
		if(g > 0)
			hi = x;
		else
			lo = x;
		const double slope = r * w.rayleighAt(x) + aerosol_coeff * w.aerosolAt(x);
		double nx = slope > 0 ? x - g / slope : 0.5 * (lo + hi);
		// A Newton step that leaves the bracket is replaced by bisection; the negated test catches
		// NaN as well.
		if(!(nx > lo && nx < hi))
			nx = 0.5 * (lo + hi);
		// The tolerance is 2 micrometres for a 2000 m step.
		if(std::fabs(nx - x) <= 1e-9 * w.step || hi - lo <= 1e-9 * w.step)
		{
			x = nx;
			break;
		}
		x = nx;
	}
	return (float)(w.t0 + x);
}
