#pragma once

#include "geometry/FullHitInfo.h"
#include "materials/Material.h"
#include "materials/MediaList.h"
#include "spectral/SpectralVector.h"
#include "utils/Vec2.h"

class Medium;

// Helpers shared by the path builders and the scene's emitter set-up: wavelength sampling and the bookkeeping
// of the media a path lies in as it crosses surfaces. A media list is never empty while a path is traced.
class PathTracingUtils
{
public:
	// The 8 wavelengths of a path from two uniform numbers: the eighth uniform over 400 to 700 nm (from u.x),
	// the first seven stratified over the same range with the common jitter 300/7 * u.y.
	static void sampleWavelengths(const Vec2<float>& u, SpectralVector& wavelengths);

	// Whether a surface with the given interior medium (null: none) bounds the medium the path is in, so that
	// it scatters; false means the path passes through it. Higher precedence wins; on equal precedence an
	// entering path passes, a leaving one scatters only when it leaves the last medium of that precedence.
	static bool shouldProcessScatter(const Medium* interior, bool entering, const MediaList& media)
	{
		return !interior || shouldProcessScatterInto(interior, entering, media);
	}
	// The same for the material of the hit (whose object must be set).
	static bool shouldProcessScatter(const FullHitInfo& hit, bool entering, const MediaList& media)
	{
		const Material* mat = hit.hitMaterial();
		return shouldProcessScatter(mat ? mat->getInteriorMedium() : nullptr, entering, media);
	}

	// The medium on the outer side of the surface: the current one when entering, the one below it when
	// leaving; null when the list is too short.
	static const Medium* getExternalMedium(bool entering, const MediaList& media)
	{
		if(entering)
			return media.back();
		return media.size() >= 2 ? media[media.size() - 2] : nullptr;
	}

	// Adds (entering) or removes (leaving) the interior medium m; null m changes nothing. False when a medium
	// to remove is not in the list.
	static bool updateMediaList(bool entering, const Medium* m, MediaList& media);

private:
	// shouldProcessScatter for a surface with an interior medium.
	static bool shouldProcessScatterInto(const Medium* interior, bool entering, const MediaList& media);
};
