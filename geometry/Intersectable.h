#pragma once

namespace qz
{

// An abstract base of things a ray can hit, numbered by their object index (-1 until set). Nothing derives
// from it.
class Intersectable
{
public:
	virtual ~Intersectable() {}

	void setObjectIndex(int index) { object_index = index; }
	int getObjectIndex() const { return object_index; }

private:
	int object_index = -1;
};

} // namespace qz
