#pragma once

#include "scene/ModelDecoder.h"

// Decoder of Wavefront OBJ text: "v", "vt", "vn", "f" and "usemtl" lines; every other statement is ignored.
// One UV set, exposed as "default", whose tuples are the "vt" lines in order. Every face corner becomes a
// vertex of its own and a face of n corners (at most 256 are read) becomes a fan of n - 2 triangles. Lines end
// at LF, CR LF or a lone CR. The file is read whole and parsed in one pass without allocating per face.
class FormatDecoderObj final : public ModelDecoder
{
public:
	std::string getExtensionType() const override { return "obj"; }
	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale) override;
};
