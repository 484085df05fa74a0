#include "scene/ModelFormatDecoder.h"

#include "scene/ModelFormatDecoderExcep.h"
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
	decoders.getValue(key)->streamModel(path, handler, scale);
}
