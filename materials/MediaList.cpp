/*
 * Keeps overlapping media ordered by precedence as they are entered and left, finding the one to
 * remove by pointer.
 */
#include "materials/MediaList.h"

#include "materials/Medium.h"
#include "utils/ConPrint.h"

#include <algorithm>

MediaList::MediaList() {}

MediaList::~MediaList() {}

void MediaList::addMaterial(const Medium* medium)
{
	// The comparison is strict, so equals keep the order they were added in: a new precedence 2
	// joining 1, 2, 5 goes just before the 5.
	const auto it = std::find_if(media.begin(), media.end(),
	                             [medium](const Medium* m) { return m->precedence > medium->precedence; });
	media.insert(it, medium);
}

bool MediaList::removeMaterial(const Medium* medium)
{
	const auto it = std::find(media.begin(), media.end(), medium);
	if(it == media.end())
		return false;
	// Only one entry goes, so a medium added twice needs two removals.
	media.erase(it);
	return true;
}

unsigned int MediaList::countMediaWithPrecedence(int precedence) const
{
	return (unsigned int)std::count_if(media.begin(), media.end(),
	                                   [precedence](const Medium* m) { return m->precedence == precedence; });
}

void MediaList::setFromVector(const std::vector<const Medium*>& v)
{
	media = v;
}

void MediaList::debugPrint() const
{
	conPrint("----------MediaList---------");
	for(size_t i = 0; i < media.size(); ++i)
		conPrint(std::to_string(i) + ": " + media[i]->name);
	conPrint("----------------------------");
}
