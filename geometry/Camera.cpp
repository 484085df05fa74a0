/*
 * Models a thin-lens camera that maps image coordinates to sensor points, sensor points to rays
 * leaving the lens, and arriving rays back to the sensor. In camera space x is right, y forwards
 * and z up; the lens lies in the plane y = 0 and the sensor at y = -lens_sensor_dist, and
 * transform_path takes both to the world at time t. init checks its input and derives the cached
 * ratios, centres and clipping planes that the ray methods read. Diffraction has two uses: bending
 * single rays, and convolving a finished image with a filter image that is built on first use and
 * then kept.
 */
#include "geometry/Camera.h"

#include "geometry/CameraExcep.h"
#include "graphics/Aperture.h"
#include "graphics/Bitmap.h"
#include "graphics/DiffractionFilter.h"
#include "graphics/FFTPlan.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/Image.h"
#include "graphics/ImageExcep.h"
#include "graphics/ImageFilter.h"
#include "graphics/MitchellNetravali.h"
#include "graphics/PNGDecoder.h"
#include "spectral/SingleFreq.h"
#include "spectral/SpectralVector.h"
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/MTwister.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <map>

// The w component is 0 for directions and 1 for points, so that the camera's position moves points
// only.
const Vec4f FORWARDS_OS(0, 1, 0, 0);
const Vec4f UP_OS(0, 0, 1, 0);
const Vec4f RIGHT_OS(1, 0, 0, 0);

namespace
{

// Smallest length of the up vector's part perpendicular to forwards (both unit length) accepted.
const double MIN_UP_PERP_LENGTH = 1.0e-6;

void checkPositive(double x, const char* name, const char* message)
{
	// Written as a negation so that NaN is rejected here too; positive infinity gets past this and
	// is stopped by the next test.
	if(!(x > 0))
		throw CameraExcep(message);
	if(!std::isfinite(x))
		throw CameraExcep(std::string(name) + " must be finite.");
}

Vec3<double> toVec3(const Vec4f& v)
{
	return Vec3<double>(v.x, v.y, v.z);
}

// A single key frame at time 0 with no rotation of its own: the orientation comes from the matrix
// handed to makePath along with it.
qz::Vector<TransformKeyFrame, 16> staticFrame(const Vec3<double>& pos)
{
	qz::Vector<TransformKeyFrame, 16> frames;
	frames.push_back(
	    TransformKeyFrame(0.0, Vec4f((float)pos.x, (float)pos.y, (float)pos.z, 1), Quat<float>::identity()));
	return frames;
}

// Turns a path error into CameraExcep, so that callers handle one exception type for bad camera
// input.
TransformPath makePath(const Matrix3<float>& m, const qz::Vector<TransformKeyFrame, 16>& frames)
{
	TransformPath path;
	try
	{
		path.init(m, frames);
	}
	catch(const TransformPathExcep& e)
	{
		throw CameraExcep(e.what());
	}
	return path;
}

void writeImagePNG(const Image& image, const std::string& path)
{
	Bitmap bitmap(image.getWidth(), image.getHeight(), 3, nullptr);
	image.copyRegionToBitmap(bitmap, 0, 0, (int)image.getWidth(), (int)image.getHeight());
	PNGDecoder::write(bitmap, std::map<std::string, std::string>(), path);
}

} // namespace

// Removes from up its part along forwards, then takes right as forwards x up. The three become the
// columns right, forwards, up, matching camera x, y, z. forwards must have unit length. For
// forwards (0,1,0) and up (0,1,1), the remainder is (0,0,1), right is (1,0,0) and the matrix is
// the identity.
Matrix3<float> Camera::orientationMatrix(const Vec3<double>& up, const Vec3<double>& forwards)
{
	const Vec3<double> perp = up - forwards * dot(up, forwards);
	const double len = perp.length();
	// Also rejects NaN input.
	if(!(len > MIN_UP_PERP_LENGTH))
		throw CameraExcep("The up and forwards directions of the camera must not be parallel.");
	const Vec3<double> u = perp * (1.0 / len);
	const Vec3<double> r = cross(forwards, u);
	const Vec3<double>& f = forwards;
	return Matrix3<float>((float)r.x, (float)f.x, (float)u.x, (float)r.y, (float)f.y, (float)u.y, (float)r.z,
	                      (float)f.z, (float)u.z);
}

// Distance from the camera-space origin, not from the lens centre, to the farthest corner of the
// lens square. Bit 0 of i picks the x side and bit 1 the z side. With radius 1 and a right shift
// of 2, the farthest corners are (3, ±1), giving sqrt(10), about 3.16.
float Camera::boundingRadiusFor(double lens_radius_, double shift_right, double shift_up)
{
	float largest = 0;
	for(int i = 0; i < 4; ++i)
	{
		const float x = (float)(shift_right + ((i & 1) ? lens_radius_ : -lens_radius_));
		const float z = (float)(shift_up + ((i & 2) ? lens_radius_ : -lens_radius_));
		largest = std::max(largest, x * x + z * z);
	}
	return std::sqrt(largest);
}

// Takes the lens values as arguments instead of reading the members, so that init can compute the
// new bounds before it commits anything. The box has no depth because the lens lies in y = 0.
qz::AABBox Camera::lensWorldBounds(const TransformPath& path, double lens_radius_, double shift_right, double shift_up)
{
	const qz::AABBox lens_box(Vec4f((float)(shift_right - lens_radius_), 0, (float)(shift_up - lens_radius_), 1),
	                          Vec4f((float)(shift_right + lens_radius_), 0, (float)(shift_up + lens_radius_), 1));
	return path.worldSpaceAABB(lens_box, boundingRadiusFor(lens_radius_, shift_right, shift_up));
}

Camera::Camera(const qz::Vector<TransformKeyFrame, 16>& keyframes, const Vec3<double>& up, const Vec3<double>& forwards,
               double lens_radius_, double focus_distance_, double sensor_width_, double sensor_height_,
               double lens_sensor_dist_, double /*bloom_weight*/, double /*bloom_radius*/, bool autofocus_,
               bool polarising_filter_, double polarising_angle_, double glare_weight_, double glare_radius_,
               int glare_num_blades_, double exposure_duration_, std::unique_ptr<Aperture> aperture_,
               const std::string& base_dir_path_, double lens_shift_up_distance_, double lens_shift_right_distance_,
               bool write_aperture_preview_)
    : glare_weight(glare_weight_)
    , glare_radius(glare_radius_)
    , glare_num_blades(glare_num_blades_)
    , autofocus(autofocus_)
    , polarising_filter(polarising_filter_)
    , polarising_angle(polarising_angle_)
    , base_dir_path(base_dir_path_)
    , internal_image_width(0)
    , internal_image_height(0)
    , write_aperture_preview(write_aperture_preview_)
    , fft_plan(std::make_unique<FFTPlan>())
{
	// init takes a null aperture to mean that the current one stays, and during construction there
	// is no current one.
	if(!aperture_)
		throw CameraExcep("The camera needs an aperture.");
	init(Vec3<double>(0, 0, 0), up, forwards, lens_radius_, focus_distance_, sensor_width_, sensor_height_,
	     lens_sensor_dist_, exposure_duration_, std::move(aperture_), lens_shift_up_distance_,
	     lens_shift_right_distance_);

	// init has left a motionless path at the origin. The keyframed path replaces it, and the
	// bounds must be recomputed to cover the motion. The clipping planes are in camera space and
	// stay valid.
	transform_path = makePath(orientationMatrix(up, forwards), keyframes);
	world_bounds = lensWorldBounds(transform_path, lens_radius, lens_shift_right_distance, lens_shift_up_distance);

	if(write_aperture_preview)
		writeAperturePreview();
}

Camera::~Camera() {}

// Draws the aperture's visibility map in grey. The two image exceptions are printed rather than
// passed on, so that such a failure does not stop the constructor.
void Camera::writeAperturePreview() const
{
	try
	{
		Array2d<double> map;
		aperture->getVisibilityMap(map);
		Image image((unsigned)map.getWidth(), (unsigned)map.getHeight());
		for(size_t y = 0; y < map.getHeight(); ++y)
			for(size_t x = 0; x < map.getWidth(); ++x)
			{
				const float v = (float)map.elem(x, y);
				image.setPixel((unsigned)x, (unsigned)y, Colour3<float>(v, v, v));
			}
		writeImagePNG(image, FileUtils::join(base_dir_path, "aperture_preview.png"));
	}
	catch(const ImageExcep& e)
	{
		conPrint("ImageExcep: " + e.what());
	}
	catch(const ImFormatExcep& e)
	{
		conPrint("ImFormatExcep: " + e.what());
	}
}

void Camera::init(const Vec3<double>& pos, const Vec3<double>& up, const Vec3<double>& forwards, double lens_radius_,
                  double focus_distance_, double sensor_width_, double sensor_height_, double lens_sensor_dist_,
                  double exposure_duration_, std::unique_ptr<Aperture> aperture_, double lens_shift_up_distance_,
                  double lens_shift_right_distance_)
{
	// Everything is checked before anything changes.
	checkPositive(lens_radius_, "lens_radius", "lens_radius must be > 0.0");
	checkPositive(focus_distance_, "focus_distance", "focus_distance must be > 0.0");
	checkPositive(lens_sensor_dist_, "sensor_to_lens_dist", "sensor_to_lens_dist must be > 0.0");
	checkPositive(exposure_duration_, "exposure_duration", "exposure_duration must be > 0.0");
	checkPositive(sensor_width_, "sensor_width", "sensor_width must be > 0.0");
	checkPositive(sensor_height_, "sensor_height", "sensor_height must be > 0.0");
	if(!std::isfinite(lens_shift_up_distance_) || !std::isfinite(lens_shift_right_distance_))
		throw CameraExcep("The lens shifts must be finite.");
	// Building the path can still throw, so path and bounds go into locals first; the members are
	// assigned only after both exist.
	TransformPath new_path = makePath(orientationMatrix(up, forwards), staticFrame(pos));
	const qz::AABBox new_bounds =
	    lensWorldBounds(new_path, lens_radius_, lens_shift_right_distance_, lens_shift_up_distance_);

	lens_radius = lens_radius_;
	focus_distance = focus_distance_;
	lens_sensor_dist = lens_sensor_dist_;
	exposure_duration = exposure_duration_;
	lens_shift_up_distance = lens_shift_up_distance_;
	lens_shift_right_distance = lens_shift_right_distance_;
	// A null aperture keeps the one already held.
	if(aperture_)
		aperture = std::move(aperture_);

	lens_width = 2 * lens_radius;
	recip_lens_width = 1 / lens_width;
	transform_path = std::move(new_path);

	sensor_width = sensor_width_;
	sensor_height = sensor_height_;
	recip_sensor_width = 1 / sensor_width;
	recip_sensor_height = 1 / sensor_height;
	lens_centre = Vec3<double>(lens_shift_right_distance, 0, lens_shift_up_distance);
	sensor_centre = Vec3<double>(0, -lens_sensor_dist, 0);
	sensor_bottom_left = Vec3<double>(-sensor_width / 2, -lens_sensor_dist, -sensor_height / 2);
	// These two are reciprocals that scale offsets between the focus plane and the sensor. A
	// sensor distance of 0.05 and a focus distance of 5 give 0.01 and 100.
	sensor_focus_ratio = lens_sensor_dist / focus_distance;
	focus_sensor_ratio = focus_distance / lens_sensor_dist;
	recip_sensor_area = 1 / (sensor_width * sensor_height);
	// One over the area of the square around the lens, whose side is twice the radius: a radius of
	// 0.01 gives 2500.
	lens_square_pdf = 1 / (4 * lens_radius * lens_radius);

	world_bounds = new_bounds;
	// Must come last, since the planes are made from the centres and sensor size set above.
	makeClippingPlanesCameraSpace();
}

// Replaces the whole path with a motionless one, dropping earlier key frames. Up is fixed to world
// z, so looking straight up or down throws CameraExcep, and it does so before any member changes.
void Camera::setPosForwardsWS(const Vec3<double>& pos, const Vec3<double>& forwards)
{
	TransformPath new_path = makePath(orientationMatrix(Vec3<double>(0, 0, 1), forwards), staticFrame(pos));
	// The bounds must be taken before new_path is moved from.
	world_bounds = lensWorldBounds(new_path, lens_radius, lens_shift_right_distance, lens_shift_up_distance);
	transform_path = std::move(new_path);
	makeClippingPlanesCameraSpace();
}

// Both ratios depend on the focus distance and must change with it, or the exit and incident
// directions would focus on the old plane. d must be finite and above 0, as init demands.
void Camera::setFocusDistance(double d)
{
	focus_distance = d;
	sensor_focus_ratio = lens_sensor_dist / d;
	focus_sensor_ratio = d / lens_sensor_dist;
}

// x is mirrored because the lens inverts the picture: with a sensor width of 0.036, im.x = 0 lands
// at x = +0.018 and im.x = 1 at -0.018. im.y = 0 lands on the bottom edge of the sensor, which
// sees the top of the view.
void Camera::sensorPosForImCoords(const Vec2<double>& im, double t, Vec4f& sensor_pos_cs, Vec4f& sensor_pos_ws) const
{
	sensor_pos_cs =
	    Vec4f((float)((0.5 - im.x) * sensor_width), (float)-lens_sensor_dist, (float)((im.y - 0.5) * sensor_height), 1);
	sensor_pos_ws = transform_path.vecToWorld(sensor_pos_cs, t);
}

Vec2<double> Camera::imCoordsForSensorPos(const Vec4f& s, double /*t*/) const
{
	return Vec2<double>(1 - (s.x - sensor_bottom_left.x) * recip_sensor_width,
	                    (s.z - sensor_bottom_left.z) * recip_sensor_height);
}

// The aperture works in unit-square coordinates, where 0.5 is the middle, so p = (0.5, 0.5) lands
// on the shifted lens centre. lensPosVisibility uses the inverse of this mapping.
void Camera::sampleLensPos(const Vec2<float>& samples, double t, Vec4f& lens_pos_cs, Vec4f& lens_pos_ws) const
{
	const Vec2<double> p = aperture->sampleAperture(samples);
	lens_pos_cs = Vec4f((float)(lens_width * (p.x - 0.5) + lens_centre.x), (float)lens_centre.y,
	                    (float)(lens_width * (p.y - 0.5) + lens_centre.z), 1);
	lens_pos_ws = transform_path.vecToWorld(lens_pos_cs, t);
}

Vec4f Camera::lensExitDir(const Vec4f& s, const Vec4f& l, double t) const
{
	// The point on the focus plane where the line from s through the lens centre arrives. All rays
	// from s meet there, whichever lens point they use. With ratio 100, no shift and s.x = 0.01,
	// q.x is -1.
	const Vec4f q((float)(lens_centre.x + focus_sensor_ratio * (lens_shift_right_distance - (s.x - sensor_centre.x))),
	              (float)focus_distance,
	              (float)(lens_centre.z + focus_sensor_ratio * (lens_shift_up_distance - (s.z - sensor_centre.z))), 1);
	const Vec4f dir = normalise(q - l);
	return transform_path.vecToWorld(dir, t);
}

// Deliberately not normalised: the length is the distance from the sensor point to the lens point.
Vec4f Camera::sensorToLensWS(const Vec4f& s, const Vec4f& l, double t) const
{
	const Vec4f d = l - s;
	return transform_path.vecToWorld(Vec4f(d.x, d.y, d.z, 0), t);
}

void Camera::sensorPosForLensIncidentRay(const Vec4f& lens_pos_ws, const Vec4f& dir_ws, double t, bool& hits_sensor,
                                         Vec4f& sensor_pos_cs, Vec4f& sensor_pos_ws) const
{
	const Vec4f p = transform_path.vecToLocal(lens_pos_ws, t);
	const Vec4f d = transform_path.vecToLocal(dir_ws, t);
	// The ray must travel backwards in camera space to reach the sensor. Otherwise both output
	// positions are left untouched.
	if(d.y >= 0)
	{
		hits_sensor = false;
		return;
	}
	const float k = (float)(focus_distance / -d.y);
	// Follows the ray back to the focus plane, then applies the inverse of the lensExitDir
	// mapping: with ratio 0.01 and no shift, q.x = -1 gives s.x = 0.01. This relies on the lens
	// position having y = 0.
	const Vec4f q = p - d * k;
	const Vec4f s((float)(-(q.x - lens_centre.x) * sensor_focus_ratio + lens_shift_right_distance + sensor_centre.x),
	              (float)sensor_centre.y,
	              (float)(-(q.z - lens_centre.z) * sensor_focus_ratio + lens_shift_up_distance + sensor_centre.z), 1);
	sensor_pos_cs = s;
	// Half-open ranges, so the right and top edges count as outside. On a miss here sensor_pos_cs
	// has been written but sensor_pos_ws has not, so callers must test hits_sensor before using
	// it.
	const bool inside = sensor_centre.x - sensor_width / 2 <= s.x && s.x < sensor_centre.x + sensor_width / 2 &&
	                    sensor_centre.z - sensor_height / 2 <= s.z && s.z < sensor_centre.z + sensor_height / 2;
	hits_sensor = inside;
	if(inside)
		sensor_pos_ws = transform_path.vecToWorld(s, t);
}

// Maps the lens point back to the unit square. Points outside [0, 1) are blocked here, so the
// aperture is asked only about coordinates within its range.
double Camera::lensPosVisibility(const Vec4f& l, double /*t*/) const
{
	const double u = (l.x - lens_centre.x) * recip_lens_width + 0.5;
	if(u < 0 || u >= 1)
		return 0;
	const double v = (l.z - lens_centre.z) * recip_lens_width + 0.5;
	if(v < 0 || v >= 1)
		return 0;
	return aperture->visibility(Vec2<double>(u, v));
}

// Converts the aperture's density over the unit square to one per unit area on the lens by
// dividing by the area of the lens square.
float Camera::lensPosPDF() const
{
	return (float)(aperture->pdf() * lens_square_pdf);
}

// Converts density per area to density per solid angle, which is distance squared over cosine. The
// lens normal is the y axis, so the cosine is e.y / d, and d * d / (e.y / d) gives the extra
// square root. For e = (0, 2, 0) the factor is 4 * 2 / 2 = 4. Both points must be in camera space,
// with p in front of the lens.
float Camera::lensPosSolidAnglePDF(const Vec4f& l, const Vec4f& p, double /*t*/) const
{
	const Vec4f e = p - l;
	const float d2 = dot(e, e);
	return lensPosPDF() * d2 * std::sqrt(d2) / e.y;
}

Vec4f Camera::getForwardsDirF(double t) const
{
	return transform_path.vecToWorld(FORWARDS_OS, t);
}

Vec3<double> Camera::getForwardsDir(double t) const
{
	return toVec3(transform_path.vecToWorld(FORWARDS_OS, t));
}

Vec3<double> Camera::getUpDir(double t) const
{
	return toVec3(transform_path.vecToWorld(UP_OS, t));
}

Vec3<double> Camera::getRightDir(double t) const
{
	return toVec3(transform_path.vecToWorld(RIGHT_OS, t));
}

// This is the camera-space origin in the world; the lens shifts are not included.
Vec3<double> Camera::getPosWS(double t) const
{
	return toVec3(transform_path.vecToWorld(Vec4f(0, 0, 0, 1), t));
}

float Camera::getBoundingRadius() const
{
	return boundingRadiusFor(lens_radius, lens_shift_right_distance, lens_shift_up_distance);
}

Vec4f Camera::positionForHitInfo(const HitInfo&) const
{
	fatalError("Camera::positionForHitInfo");
}

// Builds five planes with outward normals, so a point p is inside when n·p <= d. The four side
// planes pass through the lens centre and one sensor edge each. Since the lens inverts the
// picture, the right sensor edge bounds the view on the left, and the top edge bounds it at the
// bottom.
void Camera::makeClippingPlanesCameraSpace()
{
	clipping_planes.clear();
	const Vec3<double> c = lens_centre;
	const Vec3<double> sc = sensor_centre;
	const Vec3<double> r = toVec3(RIGHT_OS), f = toVec3(FORWARDS_OS), u = toVec3(UP_OS);
	const double W = sensor_width, H = sensor_height;
	auto add = [&](const Vec3<double>& n, double d)
	{ clipping_planes.push_back(Plane<float>(Vec3<float>((float)n.x, (float)n.y, (float)n.z), (float)d)); };
	const Vec3<double> near_n = -f;
	// Sits 0.01 in front of the lens: the normal is (0, -1, 0) and d is -0.01, so points with y >=
	// 0.01 are inside.
	add(near_n, dot(near_n, c + f * 0.01));
	const Vec3<double> n2 = normalise(cross(u, c - (sc + r * (W / 2))));
	add(n2, dot(n2, c));
	const Vec3<double> n3 = normalise(cross(c - (sc - r * (W / 2)), u));
	add(n3, dot(n3, c));
	const Vec3<double> n4 = normalise(cross(c - (sc + u * (H / 2)), r));
	add(n4, dot(n4, c));
	const Vec3<double> n5 = normalise(cross(r, c - (sc - u * (H / 2))));
	add(n5, dot(n5, c));
}

// Must be called with positive sizes before the filter image is built: the constructor leaves both
// at 0, and the pixel pitch is computed by dividing by them.
void Camera::prepareForDiffractionFilter(int width, int height)
{
	internal_image_width = width;
	internal_image_height = height;
}

void Camera::buildDiffractionFilter() const
{
	diffraction_filter =
	    std::make_unique<DiffractionFilter>(lens_radius, *aperture, base_dir_path, write_aperture_preview);
}

Vec3<double> Camera::diffractRay(const Vec2<float>& samples, const Vec3<double>& dir, const SpectralVector& wavelengths,
                                 double sign, double t, SpectralVector& weights) const
{
	if(!diffraction_filter)
		buildDiffractionFilter();
	const Vec3<double> R = toVec3(transform_path.vecToWorld(RIGHT_OS, t));
	// The part of the right axis perpendicular to the ray, used as the sideways direction for the
	// offset. dir must have unit length and not be parallel to the right axis.
	const Vec3<double> Rn = normalise(R - dir * dot(dir, R));
	// One wavelength chooses the offset for all eight; the weights then tell how well that offset
	// suits each of them.
	const Vec2<double> offset = diffraction_filter->sampleFilter(samples, wavelengths[7]);
	diffraction_filter->evaluate(offset, wavelengths, weights);
	float sum = 0;
	for(int i = 0; i < 8; ++i)
		sum += weights[i];
	// Makes the weights average 1, so that the bend redistributes energy between wavelengths: a
	// sum of 4 doubles each weight.
	const float scale = 8 / sum;
	for(int i = 0; i < 8; ++i)
		weights[i] *= scale;
	const double a = offset.x, b = offset.y;
	// The offsets act as sines along two perpendicular axes, so this keeps the result at unit
	// length: a = 0.6 and b = 0 give c = 0.8. sign mirrors the sideways part only.
	const double c = std::sqrt(1 - (a * a + b * b));
	return dir * c + cross(Rn, dir) * b + Rn * (a * sign);
}

void Camera::buildDiffractionFilterImage(PrintOutput& out) const
{
	if(!diffraction_filter)
		buildDiffractionFilter();
	diffraction_filter_image.reset(doBuildDiffractionFilterImage(
	    diffraction_filter->pattern, *diffraction_filter, internal_image_width, internal_image_height, sensor_width,
	    sensor_height, lens_sensor_dist, write_aperture_preview, base_dir_path, out));
}

// For each pixel offset from the centre, finds the diffraction angle and sums the aperture pattern
// at that angle over 20 wavelengths, giving an XYZ image. The caller owns the returned image.
Image* Camera::doBuildDiffractionFilterImage(const Array2d<double>& pattern, const DiffractionFilter& filter,
                                             int image_width, int image_height, double sensor_width_,
                                             double sensor_height_, double lens_sensor_dist_, bool write_previews,
                                             const std::string& dir, PrintOutput& out)
{
	out.print("Creating diffraction filter image...");
	const double start_time = getCurTimeRealSec();

	// The constant seed makes the filter image repeatable from one build to the next.
	MTwister rng(1);
	// Odd, so that pixel 256 is an exact centre with zero angle.
	const int size = 513;
	std::unique_ptr<Image> image = std::make_unique<Image>(size, size);
	const MitchellNetravali<double> mn(0.6, 0.2);

	const double px = sensor_width_ / image_width;
	const double py = sensor_height_ / image_height;
	const int N_w = (int)pattern.getWidth();
	const int N_h = (int)pattern.getHeight();
	// P[j][k]: row j, column k.
	const double* const P = pattern.getData();

	for(int y = 0; y < size; ++y)
		for(int x = 0; x < size; ++x)
		{
			const double theta_x = (x - size / 2) * px / lens_sensor_dist_;
			const double theta_y = (y - size / 2) * py / lens_sensor_dist_;
			double X = 0, Y = 0, Z = 0;
			for(int i = 0; i < 20; ++i)
			{
				// One random wavelength in each of 20 bands 15 nm wide, from 400 to 700 nm; the
				// first band covers 400 to 415.
				const double wavelen = 400 + (i + rng.unitRandom()) / 20 * 300;
				const double s = filter.getXYScale(wavelen * 1.0e-9).x;
				const double tau = lens_sensor_dist_ * s / (N_w * 0.5);
				const double fx = px / tau, fy = py / tau;
				// The pattern spans an angle s, centred: angle 0 falls at N_w / 2 and s / 2 at
				// N_w.
				const double cx = N_w * (theta_x / s + 0.5);
				const double cy = (theta_y / s + 0.5) * N_h;
				const Vec3<float> xyz = SingleFreq::getXYZ_CIE_2DegForWavelen((float)wavelen);
				// The kernel widens when an image pixel covers much of the pattern, to avoid
				// aliasing, and is never narrower than one pattern cell. It reaches two radii: fx
				// = 3 gives a reach of 6 cells, fx = 0.4 a reach of 2.
				const double rx = fx >= 1 ? fx : 1;
				const double ry = fy >= 1 ? fy : 1;
				const int ex = (int)std::ceil(2 * rx);
				const int ey = (int)std::ceil(2 * ry);
				const int cxi = (int)std::floor(cx), cyi = (int)std::floor(cy);
				// Clamped to the pattern, so cells beyond its edges add nothing.
				const int k0 = std::max(cxi - ex, 0), k1 = std::min(cxi + ex + 1, N_w);
				const int j0 = std::max(cyi - ey, 0), j1 = std::min(cyi + ey + 1, N_h);
				for(int j = j0; j < j1; ++j)
				{
					const double wy = mn.eval(std::fabs(j - cy) / ry);
					const double* const row = P + (size_t)j * N_w;
					for(int k = k0; k < k1; ++k)
					{
						const double w = mn.eval(std::fabs(k - cx) / rx) * wy;
						const double pw = row[k] * w;
						X += xyz.x * pw;
						Y += xyz.y * pw;
						Z += xyz.z * pw;
					}
				}
			}
			// The Mitchell-Netravali kernel has negative lobes, so a sum can dip below zero and is
			// cut off there.
			image->setPixel(
			    x, y, Colour3<float>(std::max(0.0f, (float)X), std::max(0.0f, (float)Y), std::max(0.0f, (float)Z)));
		}

	auto channel = [](Colour3<float>& p, int c) -> float& { return c == 0 ? p.r : (c == 1 ? p.g : p.b); };
	// Scales each channel to sum to 1, so that convolving with the filter spreads light without
	// changing the channel's total.
	for(int c = 0; c < 3; ++c)
	{
		double sum = 0;
		for(size_t i = 0; i < image->numPixels(); ++i)
			sum += channel(image->getPixel(i), c);
		const float recip = (float)(1 / sum);
		for(size_t i = 0; i < image->numPixels(); ++i)
			channel(image->getPixel(i), c) *= recip;
	}

	out.print("\tDone.  (Elapsed: " + doubleToString(getCurTimeRealSec() - start_time, 5) + " s)");

	if(write_previews)
	{
		try
		{
			const std::pair<float, const char*> previews[] = {{1.0f, "XYZ_diffraction_preview.png"},
			                                                  {100.0f, "XYZ_diffraction_preview_x_100.png"},
			                                                  {10000.0f, "XYZ_diffraction_preview_x_10000.png"},
			                                                  {1000000.0f, "XYZ_diffraction_preview_x_1000000.png"}};
			// Each preview starts from a fresh copy, scaled so that the peak luminance becomes 1,
			// 100 and so on, which brings out the faint outer parts. The filter image itself keeps
			// its normalised values.
			const float max_lum = image->maxLuminance();
			for(const auto& p : previews)
			{
				Image copy(*image);
				copy.scale(p.first / max_lum);
				copy.posClamp();
				writeImagePNG(copy, FileUtils::join(dir, p.second));
			}
		}
		catch(const ImageExcep& e)
		{
			out.print("ImageExcep: " + e.what());
		}
		catch(const ImFormatExcep& e)
		{
			out.print("ImageExcep: " + e.what());
		}
	}
	return image.release();
}

void Camera::applyDiffractionFilterToImage(PrintOutput& out, const Image& in, Image& result) const
{
	try
	{
		// Only the first call pays for building; later calls reuse the stored filter image and the
		// FFT plan.
		if(!diffraction_filter_image)
		{
			buildDiffractionFilter();
			buildDiffractionFilterImage(out);
		}
		applyDiffractionFilterToImage(*diffraction_filter_image, in, result, *fft_plan);
	}
	catch(const CameraExcep& e)
	{
		out.print("ERROR while performing aperture diffraction: " + e.what());
		// On a CameraExcep the unfiltered input becomes the result, so the caller still gets a
		// picture.
		result = in;
	}
}

void Camera::applyDiffractionFilterToImage(const Image& filter_image, const Image& in, Image& result, FFTPlan& plan)
{
	try
	{
		ImageFilter::convolveImage(in, filter_image, result, plan);
	}
	catch(const Tavrin::Exception& e)
	{
		// Rethrown as CameraExcep, the type that the member overload above catches to fall back on
		// the input image.
		throw CameraExcep(e.what());
	}
}
