#pragma once

#include "geometry/ModelLoadingStreamHandler.h"

#include <cstddef>

// A handler that keeps no model, only the number of calls: decoders can be run over hostile files without a
// mesh build behind them.
class CountingHandler final : public ModelLoadingStreamHandler
{
public:
	void setMaxNumTexcoordSets(unsigned int) override { ++calls; }
	void addMaterialUsed(const std::string&) override { ++calls; }
	void addVertex(const Vec3<float>&) override { ++calls; }
	void addVertex(const Vec3<float>&, const Vec3<float>&) override { ++calls; }
	void addUVs(const std::vector<Vec2<float>>& uvs) override { calls += 1 + uvs.size(); }
	void addTriangle(const unsigned int*, const unsigned int*, unsigned int) override { ++calls; }
	void addUVSetExposition(const std::string&, unsigned int) override { ++calls; }
	void endOfModel() override { ++calls; }

	size_t calls = 0;
};
