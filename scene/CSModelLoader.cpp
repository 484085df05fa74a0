/*
 * Registers four decoders in one registry at construction, then passes each load to it and turns
 * three kinds of failure into one exception type that carries the path. Exceptions of other types
 * pass through unchanged.
 */
#include "scene/CSModelLoader.h"

#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "scene/CSModelLoaderExcep.h"
#include "scene/FormatDecoderObj.h"
#include "scene/FormatDecoderPLY.h"
#include "scene/Lib3dsFormatDecoder.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "scene/TavrinMeshDecoder.h"

#include <new>

CSModelLoader::CSModelLoader(const StopQuery* stop)
{
	registry.registerModelDecoder(new Lib3dsFormatDecoder());
	registry.registerModelDecoder(new FormatDecoderPLY());
	// Only the OBJ decoder receives the stop query; the two defaults are spelled out because it is
	// the last argument.
	registry.registerModelDecoder(
	    new FormatDecoderObj(FormatDecoderObj::DEFAULT_BLOCK_SIZE, FormatDecoderObj::DEFAULT_MAX_LINE_LENGTH, stop));
	registry.registerModelDecoder(new TavrinMeshDecoder());
}

void CSModelLoader::streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale)
{
	// The handler may already hold part of the model when a failure is rethrown below.
	try
	{
		registry.streamModel(path, handler, scale);
	}
	catch(const ModelFormatDecoderExcep& e)
	{
		throw CSModelLoaderExcep("ModelFormatDecoderExcep for model '" + path + "': " + e.what());
	}
	catch(const ModelLoadingStreamHandlerExcep& e)
	{
		throw CSModelLoaderExcep("ModelLoadingStreamHandlerExcep for model '" + path + "': " + e.what());
	}
	catch(const std::bad_alloc&)
	{
		throw CSModelLoaderExcep("Out of memory while reading model '" + path + "'.");
	}
}
