#pragma once

#include "scene/ModelFormatDecoder.h"

#include <string>

class ModelLoadingStreamHandler;

// Streams a model file through the format registry, which holds the 3DS, PLY, OBJ and tvmesh decoders.
// Failures of the registry and of the handler become CSModelLoaderExcep naming the model.
class CSModelLoader final
{
public:
	CSModelLoader();

	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale);

private:
	ModelFormatDecoder registry;
};
