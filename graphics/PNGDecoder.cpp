#include "graphics/PNGDecoder.h"

#include "graphics/Bitmap.h"
#include "graphics/ByteTexture.h"
#include "graphics/ImFormatDecoder.h"
#include "graphics/ImFormatExcep.h"

#include "utils/FileUtils.h"
#include "utils/StringUtils.h"
#include "utils/TempFileWrite.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

// libpng reports errors by longjmp; the functions holding a setjmp below keep only plain
// locals, so the jump skips no destructor. The message is kept for the exception.
struct PngErrorState
{
	char message[256];
	int system_error; // errno when the error was raised (the reason of a failed write)
};

void pngError(png_structp png, png_const_charp msg)
{
	PngErrorState* st = (PngErrorState*)png_get_error_ptr(png);
	st->system_error = errno;
	std::snprintf(st->message, sizeof(st->message), "%s", msg ? msg : "unknown error");
	png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

enum ReadMode
{
	ReadTexture, // 1 channel for grey, else 3
	ReadRGB,
	ReadRGBA,
	ReadTextOnly
};

struct MemReader
{
	const unsigned char* data;
	size_t size;
	size_t pos;
};

void pngReadFromMem(png_structp png, png_bytep out, png_size_t n)
{
	MemReader* r = (MemReader*)png_get_io_ptr(png);
	if(n > r->size - r->pos)
		png_error(png, "unexpected end of file");
	std::memcpy(out, r->data + r->pos, n);
	r->pos += n;
}

struct PngReader
{
	png_structp png = nullptr;
	png_infop info = nullptr;
	png_infop end_info = nullptr;
	PngErrorState err;
	MemReader mem;

	~PngReader()
	{
		if(png)
			png_destroy_read_struct(&png, info ? &info : nullptr, end_info ? &end_info : nullptr);
	}
};

struct PngHeader
{
	png_uint_32 width, height;
	bool has_alpha; // an alpha channel or tRNS in the file
	int bit_depth, colour_type, interlace;
	int channels;    // after the transforms
	size_t rowbytes; // after the transforms
};

// Reads up to the image data and sets the transforms for the mode.
bool pngReadHeader(PngReader& r, ReadMode mode, PngHeader* h)
{
	if(setjmp(png_jmpbuf(r.png)))
		return false;
	png_set_read_fn(r.png, &r.mem, pngReadFromMem);
	png_read_info(r.png, r.info);
	png_get_IHDR(r.png, r.info, &h->width, &h->height, &h->bit_depth, &h->colour_type, &h->interlace, nullptr, nullptr);
	h->has_alpha = (h->colour_type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
	if(h->bit_depth == 16)
		png_set_strip_16(r.png);
	if(h->colour_type == PNG_COLOR_TYPE_PALETTE)
		png_set_palette_to_rgb(r.png);
	if((h->colour_type & PNG_COLOR_MASK_COLOR) == 0 && h->bit_depth < 8)
		png_set_expand_gray_1_2_4_to_8(r.png);
	if(mode == ReadRGBA)
	{
		if(png_get_valid(r.png, r.info, PNG_INFO_tRNS))
			png_set_tRNS_to_alpha(r.png);
		if((h->colour_type & PNG_COLOR_MASK_COLOR) == 0)
			png_set_gray_to_rgb(r.png);
		png_set_add_alpha(r.png, 0xff, PNG_FILLER_AFTER);
	}
	else
	{
		png_set_strip_alpha(r.png);
		if(mode != ReadTexture && (h->colour_type & PNG_COLOR_MASK_COLOR) == 0)
			png_set_gray_to_rgb(r.png);
	}
	if(h->interlace != PNG_INTERLACE_NONE)
		png_set_interlace_handling(r.png);
	png_read_update_info(r.png, r.info);
	h->channels = png_get_channels(r.png, r.info);
	h->rowbytes = png_get_rowbytes(r.png, r.info);
	return true;
}

bool pngReadRows(PngReader& r, png_bytepp rows)
{
	if(setjmp(png_jmpbuf(r.png)))
		return false;
	png_read_image(r.png, rows);
	png_read_end(r.png, r.end_info);
	return true;
}

std::string latin1ToUTF8(const char* s, size_t n)
{
	std::string out;
	for(size_t i = 0; i < n; ++i)
	{
		const unsigned char c = (unsigned char)s[i];
		if(c < 0x80)
			out += (char)c;
		else
		{
			out += (char)(0xC0 | (c >> 6));
			out += (char)(0x80 | (c & 0x3F));
		}
	}
	return out;
}

void collectText(png_structp png, png_infop info, std::map<std::string, std::string>& out)
{
	png_textp text = nullptr;
	const int n = png_get_text(png, info, &text, nullptr);
	for(int i = 0; i < n; ++i)
	{
		const png_text& t = text[i];
		const std::string key = latin1ToUTF8(t.key, std::strlen(t.key));
		if(t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt)
			out[key] = std::string(t.text ? t.text : "", t.itxt_length);
		else
			out[key] = latin1ToUTF8(t.text ? t.text : "", t.text_length);
	}
}

// Walks the chunk lengths before libpng sees the file: libpng allocates some ancillary chunks
// (text, pCAL, sCAL, sPLT) at their declared length before reading them, so a chunk that claims more
// than the rest of the file is refused here. Chunks after IEND are never read.
void checkChunkLengths(const std::vector<unsigned char>& file, const std::string& path)
{
	size_t pos = 8;
	while(pos < file.size())
	{
		if(file.size() - pos < 12)
			return; // a truncated chunk: libpng reports it
		const uint32_t len = ((uint32_t)file[pos] << 24) | ((uint32_t)file[pos + 1] << 16) |
		                     ((uint32_t)file[pos + 2] << 8) | (uint32_t)file[pos + 3];
		if((uint64_t)len > file.size() - pos - 12)
			throw ImFormatExcep("Chunk length " + std::to_string(len) + " at byte " + std::to_string(pos) +
			                    " exceeds the size of PNG file '" + path + "'.");
		if(std::memcmp(&file[pos + 4], "IEND", 4) == 0)
			return;
		pos += 12 + (size_t)len;
	}
}

// Reads a PNG in the given mode. bitmap_out gets the pixels (unless text only); text_out, when
// given, the text entries.
void readPNG(const std::string& path, ReadMode mode, Bitmap* bitmap_out, std::map<std::string, std::string>* text_out,
             bool* has_alpha_out = nullptr)
{
	const std::vector<unsigned char> file = ImFormatDecoder::readEntireFile(path, "\x89PNG\r\n\x1a\n", "PNG");
	checkChunkLengths(file, path);

	PngReader r;
	r.err.message[0] = 0;
	r.mem = MemReader{file.data(), file.size(), 0};
	r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.err, pngError, pngWarning);
	if(!r.png)
		throw ImFormatExcep("Failed to create PNG object for '" + path + "'.");
	r.info = png_create_info_struct(r.png);
	r.end_info = png_create_info_struct(r.png);
	if(!r.info || !r.end_info)
		throw ImFormatExcep("Failed to create PNG info object for '" + path + "'.");

	PngHeader h;
	if(!pngReadHeader(r, mode, &h))
		throw ImFormatExcep("Error reading PNG file '" + path + "': " + r.err.message);

	ImFormatDecoder::checkDimensions(h.width, h.height, path);
	// The filtered rows must fit in what the file's deflate data can hold (at most 1032:1).
	int samples = 1;
	switch(h.colour_type)
	{
	case PNG_COLOR_TYPE_GRAY_ALPHA:
		samples = 2;
		break;
	case PNG_COLOR_TYPE_RGB:
		samples = 3;
		break;
	case PNG_COLOR_TYPE_RGB_ALPHA:
		samples = 4;
		break;
	default:
		samples = 1;
	}
	const uint64_t raw_row = 1 + ((uint64_t)h.width * (uint64_t)h.bit_depth * (uint64_t)samples + 7) / 8;
	if((uint64_t)h.height * raw_row > (uint64_t)file.size() * 1032 + 4096)
		throw ImFormatExcep("Image dimensions in PNG file '" + path + "' do not match the file size.");
	if(h.rowbytes != (size_t)h.width * (size_t)h.channels)
		throw ImFormatExcep("Unsupported PNG format in '" + path + "'.");

	std::vector<png_bytep> rows(h.height);
	Bitmap pixels;
	std::vector<unsigned char> one_row;
	if(mode == ReadTextOnly)
	{
		// Interlaced pictures combine passes in the row: a single scratch row is enough here.
		one_row.resize(h.rowbytes);
		for(auto& p : rows)
			p = one_row.data();
	}
	else
	{
		pixels.resize(h.width, h.height, (unsigned int)h.channels);
		for(png_uint_32 y = 0; y < h.height; ++y)
			rows[y] = pixels.getPixel(0, y);
	}
	if(!pngReadRows(r, rows.data()))
		throw ImFormatExcep("Error reading PNG file '" + path + "': " + r.err.message);

	if(text_out)
	{
		collectText(r.png, r.info, *text_out);
		collectText(r.png, r.end_info, *text_out);
	}
	if(bitmap_out)
		*bitmap_out = std::move(pixels);
	if(has_alpha_out)
		*has_alpha_out = h.has_alpha;
}

// Keywords of text chunks: 1 to 79 printable Latin-1 bytes without leading, trailing or double spaces.
bool isValidKeyword(const std::string& k)
{
	if(k.empty() || k.size() > 79 || k.front() == ' ' || k.back() == ' ' || k.find("  ") != std::string::npos)
		return false;
	for(unsigned char c : k)
		if(!((c >= 32 && c <= 126) || c >= 161))
			return false;
	return true;
}

bool isPlainASCII(const std::string& s)
{
	for(unsigned char c : s)
		if(c >= 0x80 || c == 0)
			return false;
	return true;
}

struct PngWriter
{
	png_structp png = nullptr;
	png_infop info = nullptr;
	FILE* f = nullptr; // the temporary file's, not owned
	PngErrorState err;

	~PngWriter()
	{
		if(png)
			png_destroy_write_struct(&png, info ? &info : nullptr);
	}
};

bool pngWriteAll(PngWriter& w, const Bitmap* bitmap, int colour_type, png_textp text, int num_text, png_bytepp rows)
{
	if(setjmp(png_jmpbuf(w.png)))
		return false;
	png_init_io(w.png, w.f);
	// Pictures are saved periodically during a render: level 3 writes about twice as fast as the
	// default for a few percent more bytes.
	png_set_compression_level(w.png, 3);
	png_set_IHDR(w.png, w.info, bitmap->getWidth(), bitmap->getHeight(), 8, colour_type, PNG_INTERLACE_NONE,
	             PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
	if(num_text > 0)
		png_set_text(w.png, w.info, text, num_text);
	png_write_info(w.png, w.info);
	png_write_image(w.png, rows);
	png_write_end(w.png, w.info);
	return true;
}

} // namespace

// readPNG with an allocation failure reported as the file's error.
static void readPNGGuarded(const std::string& path, ReadMode mode, Bitmap* bitmap_out,
                           std::map<std::string, std::string>* text_out, bool* has_alpha_out = nullptr)
{
	try
	{
		readPNG(path, mode, bitmap_out, text_out, has_alpha_out);
	}
	catch(const std::bad_alloc&)
	{
		throw ImFormatDecoder::outOfMemory(path);
	}
}

Reference<Map2D> PNGDecoder::decode(const std::string& path)
{
	Bitmap bitmap;
	readPNGGuarded(path, ReadTexture, &bitmap, nullptr);
	return Reference<Map2D>(new ByteTexture(bitmap));
}

void PNGDecoder::decode(const std::string& path, Bitmap& bitmap_out)
{
	readPNGGuarded(path, ReadRGB, &bitmap_out, nullptr);
}

void PNGDecoder::decodeRGBA(const std::string& path, Bitmap& bitmap_out, bool* has_alpha_out)
{
	readPNGGuarded(path, ReadRGBA, &bitmap_out, nullptr, has_alpha_out);
}

std::map<std::string, std::string> PNGDecoder::getMetaData(const std::string& path)
{
	std::map<std::string, std::string> text;
	readPNGGuarded(path, ReadTextOnly, nullptr, &text);
	return text;
}

void PNGDecoder::write(const Bitmap& bitmap, const std::map<std::string, std::string>& metadata,
                       const std::string& path)
{
	int colour_type;
	switch(bitmap.getBytesPP())
	{
	case 1:
		colour_type = PNG_COLOR_TYPE_GRAY;
		break;
	case 3:
		colour_type = PNG_COLOR_TYPE_RGB;
		break;
	case 4:
		colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
		break;
	default:
		throw ImFormatExcep("Invalid bytes pp");
	}
	for(const auto& kv : metadata)
		if(!isValidKeyword(kv.first))
			throw ImFormatExcep("Invalid PNG text key '" + kv.first + "'.");

	// Written to a temporary file beside the path and moved over it when complete.
	std::unique_ptr<TempFileWrite> out;
	try
	{
		out = std::make_unique<TempFileWrite>(path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw ImFormatExcep("Failed to open '" + path + "' for writing: " + e.what());
	}
	PngWriter w;
	w.err.message[0] = 0;
	w.err.system_error = 0;
	w.f = out->file();
	w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.err, pngError, pngWarning);
	if(!w.png)
		throw ImFormatExcep("Failed to create PNG object.");
	w.info = png_create_info_struct(w.png);
	if(!w.info)
		throw ImFormatExcep("Failed to create PNG info object.");

	// libpng keeps pointers into these strings until the write ends.
	std::vector<png_text> text;
	for(const auto& kv : metadata)
	{
		png_text t;
		std::memset(&t, 0, sizeof(t));
		t.key = (png_charp)kv.first.c_str();
		t.text = (png_charp)kv.second.c_str();
		if(isPlainASCII(kv.second))
		{
			t.compression = PNG_TEXT_COMPRESSION_NONE;
			t.text_length = kv.second.size();
		}
		else
		{
			t.compression = PNG_ITXT_COMPRESSION_NONE;
			t.itxt_length = kv.second.size();
			t.lang = (png_charp) "";
			t.lang_key = (png_charp) "";
		}
		text.push_back(t);
	}
	std::vector<png_bytep> rows(bitmap.getHeight());
	for(unsigned int y = 0; y < bitmap.getHeight(); ++y)
		rows[y] = (png_bytep)bitmap.getPixel(0, y);

	if(!pngWriteAll(w, &bitmap, colour_type, text.data(), (int)text.size(), rows.data()))
	{
		// libpng names a failed write "Write Error" only: the system says why.
		const bool write_failed = std::ferror(w.f) != 0;
		throw ImFormatExcep("Error writing PNG file '" + path + "': " + w.err.message +
		                    (write_failed ? ": " + systemErrorText(w.err.system_error) : std::string()));
	}
	try
	{
		out->commit();
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw ImFormatExcep("Error writing PNG file '" + path + "': " + e.what());
	}
}
