#pragma once

// How far short of a sampled light point a shadow ray stops, so that the light's own surface does not count
// as an occluder. Each end may lie off its surface by its offset (World::surfaceOffset; the ray's start is
// moved by its own), which along a ray that meets the light's plane at cosine cos_light is that offset over
// cos_light. A margin as long as the ray leaves no segment to test: the two points are too close to the
// light's plane to tell an occluder between them.
inline float shadowRayMargin(float origin_offset, float light_offset, float cos_light)
{
	return (origin_offset + light_offset) / cos_light;
}
