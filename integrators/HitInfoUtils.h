#pragma once

// Hit records for path vertices that no ray produced (lens and light points), shared by the bidirectional
// builders.
#include "geometry/FullHitInfo.h"

#include <cstring>

namespace HitInfoUtils
{

// Every field zero, at the origin, with a shading frame around +z.
inline FullHitInfo blankHit()
{
	FullHitInfo h;
	std::memset(static_cast<void*>(&h), 0, sizeof(h));
	h.hitpos = Vec4f(0, 0, 0, 1);
	h.shading_normal = Vec4f(0, 0, 1, 0);
	h.setShadingBasisFromNormal();
	return h;
}

// Sets the geometric, original and shading normals to n and the shading frame around it.
inline void setFrame(FullHitInfo& hit, const Vec4f& n)
{
	hit.geometric_normal = n;
	hit.original_geometric_normal = n;
	hit.shading_normal = n;
	hit.setShadingBasisFromNormal();
}

} // namespace HitInfoUtils
