#pragma once

#include "graphics/CameraResponse.h"
#include "graphics/ToneMapper.h"

#include <string>

// A camera film: e = c * 2^ev_adjust * film_iso / 100 per linear RGB channel, then the channel's
// response curve at e (e clamped to the curve's domain), clamped to [0, 1]. The response file is
// read when constructed (ToneMapperExcep on failure). scene_path is the path as the scene gave it,
// written by toXML; when empty, path is written.
class CameraToneMapper : public ToneMapper
{
public:
	CameraToneMapper(double ev_adjust, double film_iso, const std::string& path, const std::string& scene_path = "");

	void mapRGB(Image& img) const override;
	std::string toXML() const override;

	double getEVAdjust() const { return ev_adjust; }
	double getFilmISO() const { return film_iso; }
	const std::string& getScenePath() const { return scene_path; }

private:
	double ev_adjust;
	double film_iso;
	std::string scene_path;
	CameraResponse response;
};
