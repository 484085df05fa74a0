// Thin-lens camera: image/sensor and lens round trips, sensor and lens edges, densities, the init error
// table, rejected edits leaving the camera unchanged, and aperture diffraction.
#include "geometry/Camera.h"
#include "geometry/CameraExcep.h"
#include "graphics/CircularAperture.h"
#include "graphics/DiffractionFilter.h"
#include "graphics/Image.h"
#include "spectral/SpectralVector.h"
#include "tests/utils/TempDir.h"
#include "utils/PrintOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

namespace
{

class LinesOutput : public PrintOutput
{
public:
	void print(const std::string& text) override { lines.push_back(text); }
	void printStr(const std::string& text) override { lines.push_back(text); }
	std::vector<std::string> lines;
};

std::unique_ptr<Aperture> circle()
{
	return std::make_unique<CircularAperture>(Array2d<float>());
}

qz::Vector<TransformKeyFrame, 16> frameAt(const Vec3<double>& p, double time = 0)
{
	qz::Vector<TransformKeyFrame, 16> f;
	f.push_back(TransformKeyFrame(time, Vec4f((float)p.x, (float)p.y, (float)p.z, 1), Quat<float>::identity()));
	return f;
}

std::unique_ptr<Camera> makeCamera(double shift_up = 0, double shift_right = 0,
                                   const qz::Vector<TransformKeyFrame, 16>& frames = frameAt(Vec3<double>(0, 0, 0)),
                                   const Vec3<double>& up = Vec3<double>(0, 0, 1),
                                   const Vec3<double>& forwards = Vec3<double>(0, 1, 0))
{
	return std::make_unique<Camera>(frames, up, forwards, 0.01, 2.0, 0.036, 0.024, 0.05, 0, 0, false, false, 0, 0, 0, 0,
	                                1.0 / 30, circle(), "", shift_up, shift_right, false);
}

void expectNear(const Vec4f& a, const Vec4f& b, float eps)
{
	for(unsigned i = 0; i < 4; ++i)
		EXPECT_NEAR(a[i], b[i], eps) << a.toString() << " vs " << b.toString();
}

std::string initError(Camera& cam, double lens_radius, double focus, double sw, double sh, double dist, double exposure,
                      const Vec3<double>& up = Vec3<double>(0, 0, 1), const Vec3<double>& fw = Vec3<double>(0, 1, 0))
{
	try
	{
		cam.init(Vec3<double>(1, 2, 3), up, fw, lens_radius, focus, sw, sh, dist, exposure, nullptr, 0, 0);
	}
	catch(const CameraExcep& e)
	{
		return e.what();
	}
	return "";
}

} // namespace

TEST(Camera, ImageSensorRoundTrip)
{
	const std::unique_ptr<Camera> cam = makeCamera();
	Vec4f cs, ws;
	cam->sensorPosForImCoords(Vec2<double>(0, 0), 0, cs, ws);
	expectNear(cs, Vec4f(0.018f, -0.05f, -0.012f, 1), 1e-7f);
	for(const Vec2<double> im : {Vec2<double>(0.1, 0.9), Vec2<double>(0.5, 0.5), Vec2<double>(0.77, 0.03)})
	{
		cam->sensorPosForImCoords(im, 0, cs, ws);
		const Vec2<double> back = cam->imCoordsForSensorPos(cs, 0);
		EXPECT_NEAR(back.x, im.x, 1e-5);
		EXPECT_NEAR(back.y, im.y, 1e-5);
	}
}

// Sensor point -> exit direction through a sampled lens point -> back onto the sensor, for a moved and turned
// camera, with and without lens shifts.
TEST(Camera, LensRayRoundTrip)
{
	const Vec3<double> fw = normalise(Vec3<double>(0.3, 0.9, -0.2));
	for(const auto& shift : {std::pair<double, double>(0, 0), std::pair<double, double>(0.004, -0.007)})
	{
		const std::unique_ptr<Camera> cam = makeCamera(shift.first, shift.second, frameAt(Vec3<double>(1, -2, 3)),
		                                               normalise(Vec3<double>(0.1, 0, 1)), fw);
		std::mt19937 rng(3);
		std::uniform_real_distribution<float> u(0.02f, 0.98f);
		for(int i = 0; i < 200; ++i)
		{
			Vec4f s_cs, s_ws, l_cs, l_ws;
			cam->sensorPosForImCoords(Vec2<double>(u(rng), u(rng)), 0, s_cs, s_ws);
			cam->sampleLensPos(Vec2<float>(u(rng), u(rng)), 0, l_cs, l_ws);
			EXPECT_GT(cam->lensPosVisibility(l_cs, 0), 0.0);
			const Vec4f dir = cam->lensExitDir(s_cs, l_cs, 0);
			EXPECT_NEAR(dir.length(), 1, 1e-5);
			bool hits = false;
			Vec4f back_cs, back_ws;
			cam->sensorPosForLensIncidentRay(l_ws, -dir, 0, hits, back_cs, back_ws);
			ASSERT_TRUE(hits);
			expectNear(back_cs, s_cs, 2e-5f);
			expectNear(back_ws, s_ws, 2e-5f);
		}
	}
}

// The sensor-to-lens vector of a turned camera 40 km from the origin is the one it has at the origin, to float
// precision of the vector itself: the world-space points there are rounded by about 4 mm, a tenth of their
// 5 cm distance.
TEST(Camera, SensorToLensVectorFarFromTheOrigin)
{
	const Vec3<double> up = normalise(Vec3<double>(0.1, 0, 1)), fw = normalise(Vec3<double>(0.3, 0.9, -0.2));
	const std::unique_ptr<Camera> near_cam = makeCamera(0, 0, frameAt(Vec3<double>(0, 0, 0)), up, fw);
	const std::unique_ptr<Camera> far_cam = makeCamera(0, 0, frameAt(Vec3<double>(24000, 30000, 6000)), up, fw);
	std::mt19937 rng(5);
	std::uniform_real_distribution<float> u(0.02f, 0.98f);
	for(int i = 0; i < 100; ++i)
	{
		const Vec2<double> im(u(rng), u(rng));
		const Vec2<float> lu(u(rng), u(rng));
		Vec4f s_cs[2], s_ws[2], l_cs[2], l_ws[2];
		const Camera* cams[2] = {near_cam.get(), far_cam.get()};
		for(int k = 0; k < 2; ++k)
		{
			cams[k]->sensorPosForImCoords(im, 0, s_cs[k], s_ws[k]);
			cams[k]->sampleLensPos(lu, 0, l_cs[k], l_ws[k]);
		}
		const Vec4f a = near_cam->sensorToLensWS(s_cs[0], l_cs[0], 0);
		expectNear(a, l_ws[0] - s_ws[0], 1e-6f);
		expectNear(far_cam->sensorToLensWS(s_cs[1], l_cs[1], 0), a, 1e-6f);
	}
}

TEST(Camera, SensorAndLensEdges)
{
	// Identity pose, lens_sensor_dist = focus_distance = 1 and a 2 x 2 sensor keep the arithmetic exact.
	Camera cam(frameAt(Vec3<double>(0, 0, 0)), Vec3<double>(0, 0, 1), Vec3<double>(0, 1, 0), 0.5, 1.0, 2.0, 2.0, 1.0, 0,
	           0, false, false, 0, 0, 0, 0, 1, circle(), "", 0, 0, false);
	const Vec4f centre(0, 0, 0, 1);
	struct Case
	{
		Vec4f dir;
		bool hits;
	};
	const Case cases[] = {
	    {Vec4f(1, -1, 0, 0), false}, // right edge x = +W/2
	    {Vec4f(-1, -1, 0, 0), true}, // left edge
	    {Vec4f(0, -1, 1, 0), false}, // top edge
	    {Vec4f(0, -1, -1, 0), true}, // bottom edge
	    {Vec4f(0, 1, 0, 0), false},  // not into the camera
	    {Vec4f(0, 0, -1, 0), false},
	};
	for(const Case& c : cases)
	{
		bool hits = !c.hits;
		Vec4f cs, ws;
		cam.sensorPosForLensIncidentRay(centre, c.dir, 0, hits, cs, ws);
		EXPECT_EQ(hits, c.hits) << c.dir.toString();
	}
	// The lens square is half-open too; the circle inside it is open.
	EXPECT_EQ(cam.lensPosVisibility(Vec4f(0.5f, 0, 0, 1), 0), 0.0);
	EXPECT_EQ(cam.lensPosVisibility(Vec4f(0, 0, 0.5f, 1), 0), 0.0);
	EXPECT_EQ(cam.lensPosVisibility(Vec4f(0.7f, 0, 0, 1), 0), 0.0);
	EXPECT_EQ(cam.lensPosVisibility(Vec4f(0.4f, 0, 0.4f, 1), 0), 0.0);
	EXPECT_EQ(cam.lensPosVisibility(Vec4f(0, 0, 0, 1), 0), 1.0);
	EXPECT_FLOAT_EQ(cam.lensPosPDF(), float(1 / (M_PI * 0.25)));
	EXPECT_FLOAT_EQ(cam.sensorPDF(), 0.25f);
	EXPECT_FLOAT_EQ(cam.lensPosSolidAnglePDF(Vec4f(0, 0, 0, 1), Vec4f(0, 2, 0, 1), 0), cam.lensPosPDF() * 4);
	EXPECT_FLOAT_EQ(cam.getBoundingRadius(), std::sqrt(0.5f));
}

TEST(Camera, ShiftAndFocus)
{
	// A lens shifted right by s images the point straight ahead of the lens centre at sensor x = s.
	const double s = 0.003;
	const std::unique_ptr<Camera> cam = makeCamera(0, s);
	bool hits = false;
	Vec4f cs, ws;
	cam->sensorPosForLensIncidentRay(Vec4f((float)s, 0, 0, 1), Vec4f(0, -1, 0, 0), 0, hits, cs, ws);
	ASSERT_TRUE(hits);
	EXPECT_NEAR(cs.x, s, 1e-7);
	EXPECT_NEAR(cs.z, 0, 1e-7);

	// After setFocusDistance(d) the rays from one sensor point meet at distance d.
	cam->setFocusDistance(7.5);
	Vec4f sensor_cs, sensor_ws;
	cam->sensorPosForImCoords(Vec2<double>(0.3, 0.6), 0, sensor_cs, sensor_ws);
	std::vector<Vec4f> meets;
	for(const Vec2<float> samples : {Vec2<float>(0.2f, 0.5f), Vec2<float>(0.7f, 0.8f), Vec2<float>(0.5f, 0.1f)})
	{
		Vec4f l_cs, l_ws;
		cam->sampleLensPos(samples, 0, l_cs, l_ws);
		const Vec4f d = cam->lensExitDir(sensor_cs, l_cs, 0);
		meets.push_back(l_cs + d * (7.5f / d.y));
	}
	expectNear(meets[1], meets[0], 1e-4f);
	expectNear(meets[2], meets[0], 1e-4f);

	// Clipping planes: the straight-ahead point is inside all five, a point behind the lens is not.
	const std::vector<Plane<float>>& planes = cam->getClippingPlanes();
	ASSERT_EQ(planes.size(), 5u);
	for(const Plane<float>& p : planes)
		EXPECT_LT(p.signedDistToPoint(Vec3<float>(0.003f, 10, 0)), 0);
	EXPECT_GT(planes[0].signedDistToPoint(Vec3<float>(0, -1, 0)), 0);
	// A point far to the left of the view (image x grows to the left of the scene) is outside.
	bool outside = false;
	for(const Plane<float>& p : planes)
		outside |= p.signedDistToPoint(Vec3<float>(-50, 10, 0)) > 0;
	EXPECT_TRUE(outside);
}

TEST(Camera, InitErrorsInOrderAndRejectedEditsChangeNothing)
{
	const std::unique_ptr<Camera> cam = makeCamera();
	const double nan = std::nan("");
	struct Case
	{
		double r, f, sw, sh, d, e;
		std::string msg;
	};
	const Case cases[] = {
	    {0, 0, 0, 0, 0, 0, "lens_radius must be > 0.0"},
	    {1, -1, 0, 0, 0, 0, "focus_distance must be > 0.0"},
	    {1, 1, 1, 1, 0, 0, "sensor_to_lens_dist must be > 0.0"},
	    {1, 1, 1, 1, 1, 0, "exposure_duration must be > 0.0"},
	    {1, 1, 0, 1, 1, 1, "sensor_width must be > 0.0"},
	    {1, 1, 1, 0, 1, 1, "sensor_height must be > 0.0"},
	    {nan, 1, 1, 1, 1, 1, "lens_radius must be > 0.0"},
	    {1, HUGE_VAL, 1, 1, 1, 1, "focus_distance must be finite."},
	};
	Vec4f before_cs, before_ws;
	cam->sensorPosForImCoords(Vec2<double>(0.2, 0.7), 0, before_cs, before_ws);
	for(const Case& c : cases)
		EXPECT_EQ(initError(*cam, c.r, c.f, c.sw, c.sh, c.d, c.e), c.msg);
	// Forwards parallel to up, live edits included.
	EXPECT_EQ(initError(*cam, 1, 1, 1, 1, 1, 1, Vec3<double>(0, 0, 1), Vec3<double>(0, 0, -1)),
	          "The up and forwards directions of the camera must not be parallel.");
	EXPECT_THROW(cam->setPosForwardsWS(Vec3<double>(5, 5, 5), Vec3<double>(0, 0, -1)), CameraExcep);

	EXPECT_EQ(cam->getLensRadius(), 0.01);
	EXPECT_EQ(cam->getFocusDistance(), 2.0);
	EXPECT_EQ(cam->getSensorWidth(), 0.036);
	Vec4f after_cs, after_ws;
	cam->sensorPosForImCoords(Vec2<double>(0.2, 0.7), 0, after_cs, after_ws);
	EXPECT_EQ(after_cs, before_cs);
	EXPECT_EQ(after_ws, before_ws);

	// Accepted edits: a null aperture keeps the current one; looking along world x is fine.
	const Aperture* const ap = &cam->getAperture();
	EXPECT_EQ(initError(*cam, 0.02, 3, 0.036, 0.024, 0.05, 0.01), "");
	EXPECT_EQ(&cam->getAperture(), ap);
	cam->setPosForwardsWS(Vec3<double>(1, 2, 3), Vec3<double>(1, 0, 0));
	const Vec3<double> pos = cam->getPosWS(0), fw = cam->getForwardsDir(0), up = cam->getUpDir(0);
	EXPECT_NEAR(pos.x, 1, 1e-6);
	EXPECT_NEAR(fw.x, 1, 1e-6);
	EXPECT_NEAR(up.z, 1, 1e-6);
	const qz::AABBox& box = cam->getAABBoxWS();
	EXPECT_LE(box.min.y, 2 - 0.02f + 1e-6f);
	EXPECT_GE(box.max.y, 2 + 0.02f - 1e-6f);
}

TEST(Camera, ConstructorChecksKeyFrames)
{
	qz::Vector<TransformKeyFrame, 16> frames;
	frames.push_back(TransformKeyFrame(0.5, Vec4f(0, 0, 0, 1), Quat<float>::identity()));
	frames.push_back(TransformKeyFrame(1.0, Vec4f(1, 0, 0, 1), Quat<float>::identity()));
	try
	{
		makeCamera(0, 0, frames);
		FAIL();
	}
	catch(const CameraExcep& e)
	{
		EXPECT_EQ(e.what(), "First frame must have time <= 0.0");
	}
	EXPECT_NO_THROW(makeCamera(0, 0, frameAt(Vec3<double>(0, 0, 0), 5.0)));
}

// Diffraction with a small lens, so the pattern spans several film pixels.
TEST(Camera, DiffractionFilterImageAndRays)
{
	Camera cam(frameAt(Vec3<double>(0, 0, 0)), Vec3<double>(0, 0, 1), Vec3<double>(0, 1, 0), 0.0005, 2.0, 0.036, 0.024,
	           0.05, 0, 0, false, false, 0, 0, 0, 0, 1.0 / 30, circle(), "", 0, 0, false);
	cam.prepareForDiffractionFilter(360, 240);
	LinesOutput out;
	// The post-process filter on a fresh camera builds the filter and its picture first; it spreads a
	// point and keeps its energy.
	ASSERT_EQ(cam.getDiffractionFilterImage(), nullptr);
	Image in(64, 48);
	in.zero();
	in.setPixel(32, 24, Colour3<float>(1, 1, 1));
	Image result;
	cam.applyDiffractionFilterToImage(out, in, result);
	ASSERT_NE(cam.getDiffractionFilter(), nullptr);
	const Image* image = cam.getDiffractionFilterImage();
	ASSERT_NE(image, nullptr);
	ASSERT_EQ(result.getWidth(), 64u);
	EXPECT_LT(result.getPixel(32, 24).g, 1.0f);
	EXPECT_GT(result.getPixel(32, 24).g, 0.0f);
	double total = 0;
	for(size_t i = 0; i < result.numPixels(); ++i)
		total += result.getPixel(i).g;
	EXPECT_NEAR(total, 1.0, 0.02);

	ASSERT_EQ(image->getWidth(), 513u);
	double sums[3] = {0, 0, 0};
	for(size_t i = 0; i < image->numPixels(); ++i)
	{
		const Colour3<float>& p = image->getPixel(i);
		ASSERT_GE(p.r, 0);
		ASSERT_GE(p.g, 0);
		ASSERT_GE(p.b, 0);
		sums[0] += p.r;
		sums[1] += p.g;
		sums[2] += p.b;
	}
	for(double s : sums)
		EXPECT_NEAR(s, 1, 1e-5);
	EXPECT_EQ(out.lines.front(), "Creating diffraction filter image...");
	EXPECT_EQ(out.lines.back().rfind("\tDone.  (Elapsed: ", 0), 0u);

	// Deterministic.
	const std::unique_ptr<Image> again(Camera::doBuildDiffractionFilterImage(cam.getDiffractionFilter()->pattern,
	                                                                         *cam.getDiffractionFilter(), 360, 240,
	                                                                         0.036, 0.024, 0.05, false, "", out));
	ASSERT_EQ(again->getByteSize(), image->getByteSize());
	EXPECT_EQ(std::memcmp(again->getData(), image->getData(), image->getByteSize()), 0);

	// Per-ray diffraction: unit directions, weights averaging 1, sign -1 mirrors the right-hand part.
	SpectralVector wavelengths, weights, weights_mirror;
	for(int i = 0; i < 8; ++i)
		wavelengths[i] = 400 + 40.0f * i;
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(0, 1);
	const Vec3<double> dir(0, 1, 0);
	for(int i = 0; i < 100; ++i)
	{
		const Vec2<float> samples(u(rng), u(rng));
		const Vec3<double> d = cam.diffractRay(samples, dir, wavelengths, 1, 0, weights);
		const Vec3<double> m = cam.diffractRay(samples, dir, wavelengths, -1, 0, weights_mirror);
		EXPECT_NEAR(d.length(), 1, 1e-9);
		double mean = 0;
		for(int k = 0; k < 8; ++k)
			mean += weights[k] / 8;
		EXPECT_NEAR(mean, 1, 1e-5);
		// Camera right is world x here.
		EXPECT_NEAR(m.x, -d.x, 1e-12);
		EXPECT_NEAR(m.y, d.y, 1e-12);
		EXPECT_NEAR(m.z, d.z, 1e-12);
	}
}

// The aperture preview is written when asked; a folder that cannot be written never fails construction.
TEST(Camera, AperturePreview)
{
	TempDir scratch;
	ASSERT_FALSE(scratch.path.empty());
	const std::filesystem::path dir = scratch.path;
	for(const std::string& base : {dir.string(), (dir / "missing" / "deeper").string()})
	{
		EXPECT_NO_THROW(Camera(frameAt(Vec3<double>(0, 0, 0)), Vec3<double>(0, 0, 1), Vec3<double>(0, 1, 0), 0.01, 2.0,
		                       0.036, 0.024, 0.05, 0, 0, false, false, 0, 0, 0, 0, 1.0 / 30, circle(), base, 0, 0,
		                       true));
	}
	EXPECT_TRUE(std::filesystem::exists(dir / "aperture_preview.png"));
}
