/*
 * Prints one vertex for diagnosis, choosing the medium or the surface form by whether a medium is
 * set.
 */
#include "integrators/RayPathVertex.h"

#include "geometry/FullHitInfo.h"
#include "materials/Material.h"
#include "materials/Medium.h"
#include "utils/ConPrint.h"

void RayPathVertex::debugPrint(bool) const
{
	if(medium)
		conPrint("Participating media scatter in medium '" + medium->getName() + "'.");
	else
	{
		conPrint("Surface scatter");
		if(hit->hit_object)
		{
			const Material* mat = hit->hitMaterial();
			if(mat)
				conPrint("Hit material: " + mat->debugName());
		}
		conPrint("getNormal(): " + hit->geometric_normal.toString());
		conPrint("bsdfs: " + bsdfs.toString());
	}
	// Read for medium vertices too, so hit must be set for both kinds of vertex.
	conPrint("Pos: " + hit->hitpos.toString());
	conPrint("subpath C: " + subpath_C.toString());
	conPrint(std::string("sampled_delta: ") + (sampled_delta ? "true" : "false"));
}
