/*
 * Picks a path's wavelengths and decides, from the precedences in its media list, which surfaces
 * it reacts to. The scatter test reads the list as it stands before the crossing, so
 * updateMediaList must come after it.
 */
#include "materials/PathTracingUtils.h"

#include "materials/MediaList.h"
#include "materials/Medium.h"

#include <cassert>

void PathTracingUtils::sampleWavelengths(const Vec2<float>& u, SpectralVector& wavelengths)
{
	static const float starts[7] = {400.0f,      442.857147f, 485.714294f, 528.571411f,
	                                571.428589f, 614.285706f, 657.142822f};
	// For u.y = 0.5 the jitter is 21.43, which makes wavelengths[0] 421.43.
	const float x = 42.8571434f * u.y;
	for(int k = 0; k < 7; ++k)
		wavelengths[k] = starts[k] + x;
	wavelengths[7] = 400.0f + 300.0f * u.x;
}

bool PathTracingUtils::shouldProcessScatterInto(const Medium* interior, bool entering, const MediaList& media)
{
	assert(!media.empty());
	const Medium* current = media.back();
	// A null entry has no precedence to compare, so the surface's medium wins.
	if(!current)
		return true;
	const int p = interior->getPrecedence();
	const int t = current->getPrecedence();
	if(p > t)
		return true;
	if(p < t)
		return false;
	if(entering)
		return false;
	return media.countMediaWithPrecedence(p) == 1;
}

bool PathTracingUtils::updateMediaList(bool entering, const Medium* m, MediaList& media)
{
	if(!m)
		return true;
	if(entering)
	{
		media.addMaterial(m);
		return true;
	}
	return media.removeMaterial(m);
}
