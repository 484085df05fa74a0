#include "graphics/JPEGDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"
#include "graphics/RowBuffer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
// The message codes (JWRN_...) of the library's own message table.
#include <jerror.h>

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

// Warnings that leave the picture intact: the data decodes as every common decoder decodes it.
bool isHarmlessWarning(int code)
{
	return code == JWRN_EXTRANEOUS_DATA || code == JWRN_ADOBE_XFORM || code == JWRN_JFIF_MAJOR ||
	       code == JWRN_BOGUS_ICC;
}

void jpegEmitMessage(j_common_ptr cinfo, int msg_level)
{
	// A warning about corrupt or truncated data refuses the file; trace messages are dropped.
	if(msg_level < 0 && !isHarmlessWarning(cinfo->err->msg_code))
		jpegErrorExit(cinfo);
}

// A progressive file of a few hundred bytes can declare thousands of scans, each a pass over the
// whole coefficient buffer.
const int max_scans = 1000;

void jpegProgress(j_common_ptr cinfo)
{
	if(cinfo->is_decompressor && ((j_decompress_ptr)cinfo)->input_scan_number > max_scans)
	{
		JpegErrorManager* err = (JpegErrorManager*)cinfo->err;
		std::snprintf(err->message, sizeof(err->message), "more than %d scans", max_scans);
		longjmp(err->jump, 1);
	}
}

struct JpegReader
{
	jpeg_decompress_struct cinfo;
	JpegErrorManager err;
	jpeg_progress_mgr progress;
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
	// A progressive file keeps every coefficient (128 bytes per 8 x 8 block) from the start. A
	// Huffman-coded scan costs at least one bit per block, so 1024 bytes per byte of file is far
	// beyond real pictures (photographs need about 10); more is refused instead of allocated.
	r.cinfo.mem->max_memory_to_use = (long)std::min<uint64_t>((uint64_t)size * 1024 + ((uint64_t)32 << 20), 1ull << 40);
	r.progress.progress_monitor = jpegProgress;
	r.cinfo.progress = &r.progress;
	jpeg_mem_src(&r.cinfo, data, (unsigned long)size);
	jpeg_read_header(&r.cinfo, TRUE);
	return true;
}

bool jpegStart(JpegReader& r, unsigned int components)
{
	if(setjmp(r.err.jump))
		return false;
	jpeg_start_decompress(&r.cinfo);
	if(r.cinfo.output_width != r.cinfo.image_width || r.cinfo.output_height != r.cinfo.image_height ||
	   r.cinfo.output_components != (int)components)
	{
		std::snprintf(r.err.message, sizeof(r.err.message), "unexpected output format");
		return false;
	}
	return true;
}

bool jpegReadRows(JpegReader& r, JSAMPARRAY rows, unsigned int n, unsigned int* got)
{
	if(setjmp(r.err.jump))
		return false;
	*got = jpeg_read_scanlines(&r.cinfo, rows, n);
	return true;
}

bool jpegFinish(JpegReader& r)
{
	if(setjmp(r.err.jump))
		return false;
	jpeg_finish_decompress(&r.cinfo);
	return true;
}

} // namespace

Reference<Map2D> JPEGDecoder::decode(const std::string& path)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path, "\xFF\xD8\xFF", "JPEG");

	JpegReader r;
	r.err.message[0] = 0;
	r.cinfo.err = jpeg_std_error(&r.err.pub);
	r.err.pub.error_exit = jpegErrorExit;
	r.err.pub.emit_message = jpegEmitMessage;
	const auto fail = [&]() { return ImFormatExcep("Error reading JPEG file '" + path + "': " + r.err.message); };
	if(!jpegReadHeader(r, file.data(), file.size()))
		throw fail();

	unsigned int channels, components;
	switch(r.cinfo.jpeg_color_space)
	{
	case JCS_GRAYSCALE:
		r.cinfo.out_color_space = JCS_GRAYSCALE;
		channels = components = 1;
		break;
	case JCS_RGB:
	case JCS_YCbCr:
		r.cinfo.out_color_space = JCS_RGB;
		channels = components = 3;
		break;
	case JCS_CMYK:
	case JCS_YCCK:
		// libjpeg turns YCCK into CMYK; the conversion to RGB is done here.
		r.cinfo.out_color_space = JCS_CMYK;
		channels = 3;
		components = 4;
		break;
	default:
		throw ImFormatExcep("Unsupported JPEG colour space in '" + path + "'.");
	}
	ImFormatDecoder::checkDimensions(r.cinfo.image_width, r.cinfo.image_height, path);
	// Adobe's applications write CMYK inverted (0 is full ink) and mark such files with their marker.
	const bool inverted = r.cinfo.saw_Adobe_marker;

	if(!jpegStart(r, components))
		throw fail();
	const unsigned int w = r.cinfo.output_width, h = r.cinfo.output_height;
	// Photographs rarely compress beyond 32:1.
	RowBuffer rows((size_t)w * channels, h, file.size() * 32);
	const unsigned int batch = (unsigned int)std::max(1, r.cinfo.rec_outbuf_height);
	std::vector<unsigned char> cmyk(components == 4 ? (size_t)w * 4 * batch : 0);
	std::vector<JSAMPROW> pointers(batch);
	while(r.cinfo.output_scanline < h)
	{
		const unsigned int y = r.cinfo.output_scanline, n = std::min(batch, h - y);
		unsigned char* out = rows.rows(y, n);
		for(unsigned int i = 0; i < n; ++i)
			pointers[i] = components == 4 ? &cmyk[(size_t)i * w * 4] : out + (size_t)i * w * channels;
		unsigned int got = 0;
		if(!jpegReadRows(r, pointers.data(), n, &got))
			throw fail();
		if(got == 0)
		{
			std::snprintf(r.err.message, sizeof(r.err.message), "no scan lines decoded");
			throw fail();
		}
		if(components == 4)
			for(size_t i = 0; i < (size_t)got * w; ++i)
			{
				const unsigned char* s = &cmyk[i * 4];
				unsigned int ink[4];
				for(int k = 0; k < 4; ++k)
					ink[k] = inverted ? 255u - s[k] : s[k];
				for(int k = 0; k < 3; ++k)
					out[i * 3 + k] = (unsigned char)(((255 - ink[k]) * (255 - ink[3]) + 127) / 255);
			}
	}
	if(!jpegFinish(r))
		throw fail();
	Bitmap bitmap(w, h, channels, rows.takeAll());
	return Reference<Map2D>(new ByteTexture(bitmap));
}
