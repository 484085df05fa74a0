#include "graphics/JPEGDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace
{

// libjpeg must never exit the process: errors, and warnings about corrupt data, jump back
// to the setjmp of the current phase with the formatted message. The phase functions keep only
// plain locals, so the jump skips no destructor.
struct JpegErrorManager
{
	jpeg_error_mgr pub;
	jmp_buf jump;
	char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo)
{
	JpegErrorManager* err = (JpegErrorManager*)cinfo->err;
	(*cinfo->err->format_message)(cinfo, err->message);
	longjmp(err->jump, 1);
}

void jpegEmitMessage(j_common_ptr cinfo, int msg_level)
{
	if(msg_level < 0) // a warning: the data is corrupt or truncated
		jpegErrorExit(cinfo);
}

struct JpegReader
{
	jpeg_decompress_struct cinfo;
	JpegErrorManager err;
	bool created = false;
	~JpegReader()
	{
		if(created)
			jpeg_destroy_decompress(&cinfo);
	}
};

bool jpegReadHeader(JpegReader& r, const unsigned char* data, size_t size)
{
	if(setjmp(r.err.jump))
		return false;
	jpeg_create_decompress(&r.cinfo);
	r.created = true;
	jpeg_mem_src(&r.cinfo, data, (unsigned long)size);
	jpeg_read_header(&r.cinfo, TRUE);
	return true;
}

bool jpegDecompress(JpegReader& r, unsigned char* pixels, unsigned int channels)
{
	if(setjmp(r.err.jump))
		return false;
	jpeg_start_decompress(&r.cinfo);
	if(r.cinfo.output_width != r.cinfo.image_width || r.cinfo.output_height != r.cinfo.image_height ||
	   r.cinfo.output_components != (int)channels)
	{
		std::snprintf(r.err.message, sizeof(r.err.message), "unexpected output format");
		return false;
	}
	const size_t row_bytes = (size_t)r.cinfo.output_width * channels;
	while(r.cinfo.output_scanline < r.cinfo.output_height)
	{
		JSAMPROW row = pixels + (size_t)r.cinfo.output_scanline * row_bytes;
		jpeg_read_scanlines(&r.cinfo, &row, 1);
	}
	jpeg_finish_decompress(&r.cinfo);
	return true;
}

} // namespace

Reference<Map2D> JPEGDecoder::decode(const std::string& path)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path);
	if(file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF)
		throw ImFormatExcep("File '" + path + "' is not a JPEG file.");

	JpegReader r;
	r.err.message[0] = 0;
	r.cinfo.err = jpeg_std_error(&r.err.pub);
	r.err.pub.error_exit = jpegErrorExit;
	r.err.pub.emit_message = jpegEmitMessage;
	if(!jpegReadHeader(r, file.data(), file.size()))
		throw ImFormatExcep("Error reading JPEG file '" + path + "': " + r.err.message);

	unsigned int channels;
	switch(r.cinfo.jpeg_color_space)
	{
	case JCS_GRAYSCALE:
		r.cinfo.out_color_space = JCS_GRAYSCALE;
		channels = 1;
		break;
	case JCS_RGB:
	case JCS_YCbCr:
		r.cinfo.out_color_space = JCS_RGB;
		channels = 3;
		break;
	default:
		throw ImFormatExcep("Unsupported JPEG colour space.");
	}
	ImFormatDecoder::checkDimensions(r.cinfo.image_width, r.cinfo.image_height, file.size(), path);

	Bitmap bitmap(r.cinfo.image_width, r.cinfo.image_height, channels, nullptr);
	if(!jpegDecompress(r, bitmap.getData(), channels))
		throw ImFormatExcep("Error reading JPEG file '" + path + "': " + r.err.message);
	return Reference<Map2D>(new ByteTexture(bitmap));
}
