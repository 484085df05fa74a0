#pragma once

namespace qz
{

// A node of an n-ary BVH that was never completed; it holds nothing.
class NBVHNode
{
public:
	NBVHNode() {}
	~NBVHNode() {}
};

} // namespace qz
