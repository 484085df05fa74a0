#pragma once

// A diffuse sphere of albedo 0.5 under a uniform background of radiance 1, seen by the path tracer: every
// pixel's value is known, and the scene builds in milliseconds.
#include <string>

inline std::string furnaceSphereScene(int width, int height)
{
	return R"(<?xml version="1.0" encoding="utf-8"?>
<scene>
	<renderer_settings><width>)" +
	       std::to_string(width) + "</width><height>" + std::to_string(height) +
	       R"(</height><super_sample_factor>1</super_sample_factor>
		<metropolis>false</metropolis><bidirectional>false</bidirectional></renderer_settings>
	<tonemapping><linear><scale>1</scale></linear></tonemapping>
	<camera><pos>0 -4 0</pos><forwards>0 1 0</forwards><up>0 0 1</up><aperture_radius>0.001</aperture_radius>
		<focus_distance>3</focus_distance><sensor_width>0.036</sensor_width><lens_sensor_dist>0.04</lens_sensor_dist>
		<white_balance>E</white_balance></camera>
	<background><spectrum><uniform><value>1</value></uniform></spectrum></background>
	<material><name>m</name><diffuse><albedo><constant><uniform><value>0.5</value></uniform></constant></albedo>
		</diffuse></material>
	<sphere><center>0 0 0</center><radius>1</radius><material_name>m</material_name></sphere>
</scene>
)";
}
