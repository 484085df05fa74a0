#pragma once

#include "utils/Vec2.h"
#include "utils/Vec3.h"
#include "utils/Vec4f.h"

#include <cstdint>

class Material;
class HitInfo;
class TexCoordEvaluator;
class FullHitInfo;

namespace Lang
{

class VMState;

// Reads the scene data behind a VMState's host-context pointers. The material framework implements it and
// installs one instance process-wide with setHostContextAccess before rendering; without one, every
// host-context pointer counts as absent.
class HostContextAccess
{
public:
	virtual ~HostContextAccess() {}

	virtual unsigned int getNumTextures(const Material& material) const = 0;
	// Colour (r, g, b) of texture unit index (< getNumTextures) at uv.
	virtual Vec3<float> evalTexture(const Material& material, unsigned int index, const Vec2<float>& uv) const = 0;
	virtual unsigned int getNumTexCoordSets(const TexCoordEvaluator& evaluator) const = 0;
	// Coordinates of UV set (< getNumTexCoordSets) at the hit (hit_info may be null).
	virtual Vec2<float> getTexCoords(const TexCoordEvaluator& evaluator, const HitInfo* hit_info,
	                                 unsigned int set) const = 0;
	// World-space shading normal of the full hit record.
	virtual Vec4f getShadingNormal(const FullHitInfo& full_hit_info) const = 0;
	// The hit position in the hit object's space at time 0; false without a hit object.
	virtual bool getObjectSpacePos(const FullHitInfo& full_hit_info, Vec3<float>& pos_out) const = 0;
};

void setHostContextAccess(const HostContextAccess* access);
const HostContextAccess* getHostContextAccess();

// The host-data built-ins, shared by the bytecode handlers and the native host functions.
// Index errors throw VMStateExcep; an absent material or texture-coordinate source yields zeros.
Vec3<float> hostSample2DTextureVec3(const VMState& state, int32_t index, const Vec2<float>& uv);
Vec2<float> hostGetTexCoords(const VMState& state, int32_t set);
Vec3<float> hostNormalWS(const VMState& state);
float hostMinCosTheta(const VMState& state);
float hostMaxCosTheta(const VMState& state);
Vec3<float> hostPosOS(const VMState& state);

} // namespace Lang
