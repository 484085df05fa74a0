#pragma once

#include "scene/ModelDecoder.h"
#include "utils/NameMap.h"

#include <string>

class ModelLoadingStreamHandler;

// The model format registry: owns its decoders, keyed by their upper-cased extension, and hands a file to the
// decoder of its extension (ASCII case ignored).
class ModelFormatDecoder final
{
public:
	ModelFormatDecoder();
	~ModelFormatDecoder();
	ModelFormatDecoder(const ModelFormatDecoder&) = delete;
	ModelFormatDecoder& operator=(const ModelFormatDecoder&) = delete;

	// Takes ownership; a decoder already registered for the extension is deleted and replaced.
	void registerModelDecoder(ModelDecoder* decoder);

	// Throws ModelFormatDecoderExcep "filename too short: '<path>'" for 3 characters or fewer and
	// "unsupported model format: <ext>" for an extension without a decoder.
	void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale);

private:
	NameMap<ModelDecoder*> decoders;
};
