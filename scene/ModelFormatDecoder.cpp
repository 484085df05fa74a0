/*
 * Keeps a table of owned decoders and picks one by a path's extension. Registration and lookup
 * both upper-case the extension, so "3ds" and "3DS" meet at one key, and a decoder has to be
 * registered before streamModel can find it.
 */
#include "scene/ModelFormatDecoder.h"

#include "scene/ModelFormatDecoderExcep.h"
#include "utils/FileUtils.h"
#include "utils/StringUtils.h"

ModelFormatDecoder::ModelFormatDecoder() {}

ModelFormatDecoder::~ModelFormatDecoder()
{
	decoders.removeAndDeleteAll();
}

void ModelFormatDecoder::registerModelDecoder(ModelDecoder* decoder)
{
	const std::string key = toUpperCase(decoder->getExtensionType());
	if(decoders.isInserted(key))
	{
		ModelDecoder* old = decoders.getValue(key);
		// Registering the same pointer twice must not delete it, or the table would hold a
		// dangling decoder.
		if(old != decoder)
			delete old;
	}
	decoders.insert(key, decoder);
}

void ModelFormatDecoder::streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale)
{
	if(path.size() <= 3)
		throw ModelFormatDecoderExcep("filename too short: '" + path + "'");
	const std::string ext = getExtension(path);
	const std::string key = toUpperCase(ext);
	if(!decoders.isInserted(key))
		throw ModelFormatDecoderExcep("unsupported model format: " + ext);
	// Some readers open the path themselves: a FIFO would block them, a device read without end.
	if(FileUtils::fileExists(path) && !FileUtils::isRegularFile(path))
		throw ModelFormatDecoderExcep("could not open '" + path + "' for reading: it is not a regular file.");
	decoders.getValue(key)->streamModel(path, handler, scale);
}
