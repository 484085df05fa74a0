/*
 * Gives decoders a whole file's bytes through FileUtils, so that their callers meet one exception
 * type for file trouble.
 */
#include "scene/ModelDecoder.h"

#include "scene/ModelFormatDecoderExcep.h"
#include "utils/FileUtils.h"

void ModelDecoder::readEntireFile(const std::string& path, std::vector<unsigned char>& data_out)
{
	try
	{
		FileUtils::readEntireFile(path, data_out);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw ModelFormatDecoderExcep(e.what());
	}
}
