#pragma once

#include "scene/ModelDecoder.h"

// Decoder of the binary mesh file ("tvmesh"): reads the whole file, then replays it into the handler: UV set
// count, materials, vertices, UV tuples, triangles, expositions, endOfModel.
class TavrinMeshDecoder final : public ModelDecoder
{
public:
	std::string getExtensionType() const override { return "tvmesh"; }
	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale) override;
};
