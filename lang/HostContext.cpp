/*
 * Answers shading queries from bytecode by passing the pointers in VMState to one installed access
 * object. A query whose context is absent returns a fixed default, while a bad texture or UV index
 * throws. The access object must be installed before queries can return real data.
 */
#include "lang/HostContext.h"

#include "lang/VMStateExcep.h"
#include "lang/state/VMState.h"
#include "utils/StringUtils.h"

#include <cmath>

namespace Lang
{

namespace
{
// Not owned: the installed object must outlive its use here.
const HostContextAccess* host_access = nullptr;

// |a.n| and |b.n| with four-lane dots; false when a direction or the hit record is missing.
bool cosines(const VMState& state, float& ca, float& cb)
{
	if(!state.direction_a || !state.direction_b || !state.full_hit_info || !host_access)
		return false;
	const Vec4f n = host_access->getShadingNormal(*state.full_hit_info);
	ca = std::fabs(dot(*state.direction_a, n));
	cb = std::fabs(dot(*state.direction_b, n));
	return true;
}
} // namespace

void setHostContextAccess(const HostContextAccess* access)
{
	host_access = access;
}

const HostContextAccess* getHostContextAccess()
{
	return host_access;
}

Vec3<float> hostSample2DTextureVec3(const VMState& state, int32_t index, const Vec2<float>& uv)
{
	if(!state.material || !host_access)
		return Vec3<float>(0, 0, 0);
	// A negative index becomes a huge unsigned value, so one comparison rejects both ends: -1
	// turns into 4294967295. The message keeps the signed number.
	const unsigned int i = (unsigned int)index;
	if(i >= host_access->getNumTextures(*state.material))
		throw VMStateExcep("No texture with index " + ::intToString(index));
	return host_access->evalTexture(*state.material, i, uv);
}

Vec2<float> hostGetTexCoords(const VMState& state, int32_t set)
{
	if(!state.tex_coord_evaluator || !host_access)
		return Vec2<float>(0, 0);
	const unsigned int i = (unsigned int)set;
	if(i >= host_access->getNumTexCoordSets(*state.tex_coord_evaluator))
		throw VMStateExcep("No UV set with index " + ::intToString(set) + " defined for geometry.");
	return host_access->getTexCoords(*state.tex_coord_evaluator, state.hit_info, i);
}

Vec3<float> hostNormalWS(const VMState& state)
{
	if(!state.full_hit_info || !host_access)
		return Vec3<float>(0, 0, 1);
	const Vec4f n = host_access->getShadingNormal(*state.full_hit_info);
	return Vec3<float>(n[0], n[1], n[2]);
}

float hostMinCosTheta(const VMState& state)
{
	float ca, cb;
	if(!cosines(state, ca, cb))
		return 0;
	// If either cosine is NaN, cb is returned: NaN and 0.5 give 0.5, but 0.5 and NaN give NaN.
	return (cb < ca || std::isnan(ca) || std::isnan(cb)) ? cb : ca;
}

float hostMaxCosTheta(const VMState& state)
{
	float ca, cb;
	if(!cosines(state, ca, cb))
		return 0;
	return (ca < cb || std::isnan(ca) || std::isnan(cb)) ? cb : ca;
}

Vec3<float> hostPosOS(const VMState& state)
{
	Vec3<float> p(0, 0, 0);
	// When the host reports failure, p is ignored and a fresh zero vector is returned.
	if(state.full_hit_info && host_access && host_access->getObjectSpacePos(*state.full_hit_info, p))
		return p;
	return Vec3<float>(0, 0, 0);
}

} // namespace Lang
