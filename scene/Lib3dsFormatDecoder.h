#pragma once

#include "scene/ModelDecoder.h"

// Decoder of 3DS files through lib3ds: the file's materials in order ("dummy" when it has none), and per mesh
// its faces, every corner a vertex of its own with the normal of lib3ds's smoothing-group rule and, when the
// mesh has texture coordinates, a UV tuple of the same number (UV sets "albedo" and "default", index 0). Faces
// whose material is unknown are skipped with a printed line. Mesh matrices are not applied. Files that fail
// Lib3dsChunkCheck are refused before lib3ds reads them, and files whose smoothing groups would ask more than
// 2^25 steps to resolve (faces of as many masks as faces around one point) after it.
class Lib3dsFormatDecoder final : public ModelDecoder
{
public:
	std::string getExtensionType() const override { return "3ds"; }
	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale) override;
};
