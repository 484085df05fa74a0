#pragma once

#include "scene/ModelDecoder.h"

// Decoder of PLY files: positions from the "vertex" element's x, y and z (a vertex is streamed when its z is
// read) and triangles from the first three entries of the "face" element's "vertex_indices" lists, UV indices
// 0 and material 0 ("default"). Normals, colours and every other property are read past. No UV sets.
class FormatDecoderPLY final : public ModelDecoder
{
public:
	std::string getExtensionType() const override { return "ply"; }
	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale) override;
};
