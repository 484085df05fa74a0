#pragma once

#include <vector>

class Medium;

// The media a path point lies inside, in ascending precedence; among equal precedences the one added last
// stands last. The last entry is the medium the ray travels through. Does not own the media; one thread.
class MediaList
{
public:
	MediaList();
	~MediaList();

	// Inserts before the first entry of strictly greater precedence (appends when none).
	void addMaterial(const Medium* medium);
	// Removes the first entry equal to medium; false (list unchanged) when absent.
	bool removeMaterial(const Medium* medium);
	unsigned int countMediaWithPrecedence(int precedence) const;
	// Copies v in its own order (no sorting).
	void setFromVector(const std::vector<const Medium*>& v);
	void debugPrint() const;

	unsigned int size() const { return (unsigned int)media.size(); }
	bool empty() const { return media.empty(); }
	const Medium* operator[](unsigned int i) const { return media[i]; }
	// The highest-precedence entry; null when empty.
	const Medium* back() const { return media.empty() ? nullptr : media.back(); }

	std::vector<const Medium*> media;
};
