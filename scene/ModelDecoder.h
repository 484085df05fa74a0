#pragma once

#include <string>
#include <vector>

class ModelLoadingStreamHandler;

// A reader of one model-file format. streamModel reads the file at path and streams the model into the
// handler, every position multiplied by scale, ending with the handler's endOfModel. File problems throw
// ModelFormatDecoderExcep; the handler's ModelLoadingStreamHandlerExcep passes through unchanged, and what the
// handler received before a failure stays in it. Decoders keep no state between calls.
class ModelDecoder
{
public:
	virtual ~ModelDecoder() {}

	// The extension read, lower case, without the dot.
	virtual std::string getExtensionType() const = 0;
	virtual void streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale) = 0;

protected:
	// The whole file; FileUtilsExcep becomes ModelFormatDecoderExcep with the same message.
	static void readEntireFile(const std::string& path, std::vector<unsigned char>& data_out);
};
