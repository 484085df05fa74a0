#pragma once

#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <string>
#include <vector>

// The sink into which a model-file decoder streams one model.
// Order kept by decoders: setMaxNumTexcoordSets before the first addUVs; every material, vertex and UV
// tuple before the first triangle referring to it; expositions before endOfModel; endOfModel once, last.
// Any operation may throw ModelLoadingStreamHandlerExcep. Positions are in model units; normals are
// directions (any length); material, vertex and UV indices count from 0 in order of addition.
class ModelLoadingStreamHandler
{
public:
	virtual ~ModelLoadingStreamHandler() {}

	virtual void setMaxNumTexcoordSets(unsigned int num_sets) = 0;
	virtual void addMaterialUsed(const std::string& material_name) = 0;
	virtual void addVertex(const Vec3<float>& pos) = 0;
	virtual void addVertex(const Vec3<float>& pos, const Vec3<float>& normal) = 0;
	virtual void addUVs(const std::vector<Vec2<float>>& uvs) = 0;
	virtual void addTriangle(const unsigned int* vertex_indices, const unsigned int* uv_indices,
	                         unsigned int material_index) = 0;
	virtual void addUVSetExposition(const std::string& uv_set_name, unsigned int uv_set_index) = 0;
	virtual void endOfModel() = 0;
};
