#pragma once

#include "geometry/Geometry.h"
#include "geometry/TransformPath.h"
#include "utils/Array2d.h"
#include "utils/Matrix3.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <memory>
#include <string>
#include <vector>

class Aperture;
class DiffractionFilter;
class FFTPlan;
class Image;
class Medium;
class PrintOutput;
struct SpectralVector;

// Camera space: x right, y forwards (the viewing direction), z up.
extern const Vec4f FORWARDS_OS;
extern const Vec4f UP_OS;
extern const Vec4f RIGHT_OS;

// Thin-lens camera: a square lens of side 2 lens_radius in the plane y = 0 (shifted by the lens shifts), a
// sensor_width x sensor_height sensor at y = -lens_sensor_dist, the focus plane at y = focus_distance, and a
// transform path from camera to world space over the shutter interval. Maps film positions to camera rays
// and back, with the densities of those choices; also carries the aperture's diffraction (per ray, or as a
// post-process film filter). Every setter validates all of its input before changing anything: a rejected
// call (CameraExcep) leaves the camera as it was. Ray mapping is const and thread-safe; setters and the
// diffraction builds run while no render thread does. As Geometry it is never hit.
class Camera final : public Geometry
{
public:
	Camera(const qz::Vector<TransformKeyFrame, 16>& keyframes, const Vec3<double>& up, const Vec3<double>& forwards,
	       double lens_radius, double focus_distance, double sensor_width, double sensor_height,
	       double lens_sensor_dist, double bloom_weight, double bloom_radius, bool autofocus, bool polarising_filter,
	       double polarising_angle, double glare_weight, double glare_radius, int glare_num_blades,
	       double exposure_duration, std::unique_ptr<Aperture> aperture, const std::string& base_dir_path,
	       double lens_shift_up_distance, double lens_shift_right_distance, bool write_aperture_preview);
	~Camera() override;

	// Lens, sensor and a static pose at pos. A null aperture keeps the current one.
	void init(const Vec3<double>& pos, const Vec3<double>& up, const Vec3<double>& forwards, double lens_radius,
	          double focus_distance, double sensor_width, double sensor_height, double lens_sensor_dist,
	          double exposure_duration, std::unique_ptr<Aperture> aperture, double lens_shift_up_distance,
	          double lens_shift_right_distance);
	// A static pose with world up (0, 0, 1); lens and sensor unchanged.
	void setPosForwardsWS(const Vec3<double>& pos, const Vec3<double>& forwards);
	void setFocusDistance(double d);

	// Ray mapping; t is the shutter time.
	void sensorPosForImCoords(const Vec2<double>& im, double t, Vec4f& sensor_pos_cs, Vec4f& sensor_pos_ws) const;
	Vec2<double> imCoordsForSensorPos(const Vec4f& sensor_pos_cs, double t) const;
	void sampleLensPos(const Vec2<float>& samples, double t, Vec4f& lens_pos_cs, Vec4f& lens_pos_ws) const;
	Vec4f lensExitDir(const Vec4f& sensor_pos_cs, const Vec4f& lens_pos_cs, double t) const;
	// The world-space vector from a sensor point to a lens point, taken between their camera-space positions:
	// far from the origin the world-space points are rounded by more than a small fraction of their distance.
	Vec4f sensorToLensWS(const Vec4f& sensor_pos_cs, const Vec4f& lens_pos_cs, double t) const;
	void sensorPosForLensIncidentRay(const Vec4f& lens_pos_ws, const Vec4f& dir_ws, double t, bool& hits_sensor,
	                                 Vec4f& sensor_pos_cs, Vec4f& sensor_pos_ws) const;
	double lensPosVisibility(const Vec4f& lens_pos_cs, double t) const;
	float sensorPDF() const { return (float)recip_sensor_area; }
	float lensPosPDF() const;
	float lensPosSolidAnglePDF(const Vec4f& lens_pos_cs, const Vec4f& point_cs, double t) const;

	Vec4f getForwardsDirF(double t) const;
	Vec3<double> getForwardsDir(double t) const;
	Vec3<double> getUpDir(double t) const;
	Vec3<double> getRightDir(double t) const;
	Vec3<double> getPosWS(double t) const;

	// Diffraction.
	void prepareForDiffractionFilter(int width, int height);
	void buildDiffractionFilter() const;
	// Bent unit world direction of a camera ray; weights gets the 8 spectral factors (mean 1). sign is -1
	// when a light subpath is connected to the lens.
	Vec3<double> diffractRay(const Vec2<float>& samples, const Vec3<double>& dir, const SpectralVector& wavelengths,
	                         double sign, double t, SpectralVector& weights) const;
	void buildDiffractionFilterImage(PrintOutput& out) const;
	// The 513 x 513 XYZ filter picture of the pattern at the film's pixel scale; each channel sums to 1.
	static Image* doBuildDiffractionFilterImage(const Array2d<double>& pattern, const DiffractionFilter& filter,
	                                            int image_width, int image_height, double sensor_width,
	                                            double sensor_height, double lens_sensor_dist, bool write_previews,
	                                            const std::string& dir, PrintOutput& out);
	// On failure prints "ERROR while performing aperture diffraction: ..." and result = in.
	void applyDiffractionFilterToImage(PrintOutput& out, const Image& in, Image& result) const;
	// Throws CameraExcep.
	static void applyDiffractionFilterToImage(const Image& filter_image, const Image& in, Image& result, FFTPlan& plan);

	// Geometry.
	double traceRay(const Ray&, double, ThreadContext&, const ObjectInterface*, unsigned int, HitInfo&) const override
	{
		return -1;
	}
	const qz::AABBox& getAABBoxWS() const override { return world_bounds; }
	bool doesFiniteRayHit(const Ray&, float, ThreadContext&, const ObjectInterface*, unsigned int) const override
	{
		return false;
	}
	std::string getName() const override { return "Camera"; }
	void getAllHits(const Ray&, ThreadContext&, const ObjectInterface*, std::vector<DistanceHitInfo>&) const override {}
	Vec4f getShadingNormal(const HitInfo&) const override { return FORWARDS_OS; }
	Vec4f getGeometricNormal(const HitInfo&) const override { return FORWARDS_OS; }
	Vec2<float> getTexCoords(const HitInfo&, unsigned int) const override { return Vec2<float>(0, 0); }
	unsigned int getNumTexCoordSets() const override { return 0; }
	void getInfoForHit(const HitInfo&, Vec4f& geometric_normal_out, Vec4f& shading_normal_out,
	                   unsigned int& material_index_out) const override
	{
		geometric_normal_out = FORWARDS_OS;
		shading_normal_out = FORWARDS_OS;
		material_index_out = 0;
	}
	void getPartialDerivs(const HitInfo&, Vec4f&, Vec4f&, Vec4f&, Vec4f&) const override {}
	void getUVPartialDerivs(const HitInfo&, unsigned int, float&, float&, float&, float&) const override {}
	unsigned int getMaterialIndexForTri(unsigned int) const override { return 0; }
	void getSubElementSurfaceAreas(const Matrix4f&, std::vector<double>&) const override {}
	void sampleSubElement(unsigned int, const Vec2<float>&, Vec4f&, Vec4f&, HitInfo&) const override {}
	double subElementSamplingPDF(unsigned int, const Vec4f&, double) const override { return 1; }
	bool isEnvSphereGeometry() const override { return false; }
	bool areSubElementsCurved() const override { return false; }
	void subdivideAndDisplace(ThreadContext&, const ObjectInterface&, const Matrix4f&, double,
	                          const std::vector<Plane<float>>&, PrintOutput&, bool) override
	{
	}
	void build(const std::string&, const RendererSettings&, PrintOutput&, bool) override {}
	// Distance from the camera-space origin to the farthest corner of the lens square.
	float getBoundingRadius() const override;
	// Never hit: calling it is a programming error.
	Vec4f positionForHitInfo(const HitInfo&) const override;

	const TransformPath& getTransformPath() const { return transform_path; }
	const std::vector<Plane<float>>& getClippingPlanes() const { return clipping_planes; }
	const Aperture& getAperture() const { return *aperture; }
	double getLensRadius() const { return lens_radius; }
	double getFocusDistance() const { return focus_distance; }
	double getSensorWidth() const { return sensor_width; }
	double getSensorHeight() const { return sensor_height; }
	double getLensSensorDist() const { return lens_sensor_dist; }
	double getExposureDuration() const { return exposure_duration; }
	bool getAutofocus() const { return autofocus; }
	const DiffractionFilter* getDiffractionFilter() const { return diffraction_filter.get(); }
	const Image* getDiffractionFilterImage() const { return diffraction_filter_image.get(); }

	std::vector<const Medium*> containing_media; // filled by the world: the media around the lens centre

private:
	static Matrix3<float> orientationMatrix(const Vec3<double>& up, const Vec3<double>& forwards);
	static float boundingRadiusFor(double lens_radius, double shift_right, double shift_up);
	static qz::AABBox lensWorldBounds(const TransformPath& path, double lens_radius, double shift_right,
	                                  double shift_up);
	void makeClippingPlanesCameraSpace();
	void writeAperturePreview() const;

	TransformPath transform_path;
	qz::AABBox world_bounds;
	std::vector<Plane<float>> clipping_planes;
	mutable std::unique_ptr<DiffractionFilter> diffraction_filter;
	std::unique_ptr<Aperture> aperture;
	mutable std::unique_ptr<Image> diffraction_filter_image;
	double lens_radius;
	double lens_width;
	double recip_lens_width;
	double focus_distance;
	Vec3<double> sensor_centre;
	Vec3<double> sensor_bottom_left;
	double sensor_width, sensor_height;
	Vec3<double> lens_centre;
	double recip_sensor_width, recip_sensor_height;
	double lens_sensor_dist;
	double sensor_focus_ratio;
	double focus_sensor_ratio;
	double recip_sensor_area;
	double lens_square_pdf;
	double glare_weight, glare_radius;
	int glare_num_blades;
	bool autofocus;
	bool polarising_filter;
	double polarising_angle;
	double exposure_duration;
	double lens_shift_up_distance, lens_shift_right_distance;
	std::string base_dir_path;
	int internal_image_width, internal_image_height;
	bool write_aperture_preview;
	std::unique_ptr<FFTPlan> fft_plan;
};
