#pragma once

#include "scene/ModelFormatDecoder.h"

#include <string>

class ModelLoadingStreamHandler;
class StopQuery;

// Streams a model file through the format registry, which holds the 3DS, PLY, OBJ and tvmesh decoders.
// Failures of the registry and of the handler become CSModelLoaderExcep naming the model. The stop query,
// when given, is asked while long files are read; a stop throws StopRequested.
class CSModelLoader final
{
public:
	explicit CSModelLoader(const StopQuery* stop = nullptr);

	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale);

private:
	ModelFormatDecoder registry;
};
