/*
 * Saves film layers to a tvi file and loads them back, refusing a file whose header, name table
 * and length disagree. Writing builds the name table first, because the header stores its length,
 * and then sends header, names and pixels in that order. Both ways of reading share one helper
 * that validates the header and leaves the stream at the first pixel. The full read goes on from
 * that position, while the header-only read just closes the file.
 */
#include "graphics/TavrinImage.h"

#include "graphics/TavrinImageExcep.h"
#include "utils/FileUtils.h"
#include "utils/TempFileWrite.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

// Header fields are split into bytes by hand and would suit any host, but pixels go to and from
// the file as raw memory, so their byte order is the host's.
static_assert(std::endian::native == std::endian::little, "the tvi pixel block is copied as little-endian floats");

namespace
{

// Closes the file on every way out, including a throw. A null pointer is never passed to fclose,
// so a failed open can be held here too.
typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;

void putU32(unsigned char* p, uint32_t v)
{
	// Lowest byte first, whatever the host: MAGIC 0x00495654 is stored as 54 56 49 00.
	for(int i = 0; i < 4; ++i)
		p[i] = (unsigned char)(v >> (8 * i));
}

uint32_t getU32(const unsigned char* p)
{
	// Each byte is widened before its shift. Left as a promoted int, a top byte of 128 or more
	// shifted by 24 would reach the sign bit.
	return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void putF64(unsigned char* p, double d)
{
	uint64_t v;
	// Copying the bits keeps the value exact and avoids reading a double through an integer
	// pointer.
	std::memcpy(&v, &d, 8);
	putU32(p, (uint32_t)v);
	putU32(p + 4, (uint32_t)(v >> 32));
}

double getF64(const unsigned char* p)
{
	const uint64_t v = (uint64_t)getU32(p) | ((uint64_t)getU32(p + 4) << 32);
	double d;
	std::memcpy(&d, &v, 8);
	return d;
}

// A header value as a message shows it: "nan", "-inf", "-1", "1e+30".
std::string fieldText(double v)
{
	char buf[32];
	std::snprintf(buf, sizeof(buf), "%g", v);
	return buf;
}

} // namespace

TavrinImage::TavrinImage() {}

void TavrinImage::write(const std::vector<Image>& layers, const std::vector<std::string>& layer_names,
                        double num_samples, int super_sample_factor, const std::string& path, double render_time,
                        uint32_t seed)
{
	if(layers.empty())
		throw TavrinImageExcep("No layers to write.");
	const uint32_t w = layers[0].getWidth(), h = layers[0].getHeight();
	// The header has room for one width and height only, and a reader derives the whole pixel
	// block from them.
	for(const Image& layer : layers)
		if(layer.getWidth() != w || layer.getHeight() != h)
			throw TavrinImageExcep("All layers must have the same size.");

	std::vector<unsigned char> names;
	for(size_t i = 0; i < layers.size(); ++i)
	{
		const std::string name = i < layer_names.size() ? layer_names[i] : std::string();
		unsigned char len[4];
		putU32(len, (uint32_t)name.size());
		// Names have no terminator, so the length must come first: "ab" becomes 02 00 00 00 61 62.
		names.insert(names.end(), len, len + 4);
		names.insert(names.end(), name.begin(), name.end());
	}

	// Zero-filled, so bytes 52 to 5031, which no field below uses, are written as zeros.
	std::vector<unsigned char> head(HEADER_SIZE, 0);
	putU32(&head[0], MAGIC);
	putU32(&head[4], FORMAT_VERSION);
	putU32(&head[8], HEADER_SIZE);
	putU32(&head[12], (uint32_t)layers.size());
	putU32(&head[16], w);
	putU32(&head[20], h);
	putU32(&head[24], (uint32_t)super_sample_factor);
	putU32(&head[28], seed);
	putF64(&head[32], num_samples);
	putF64(&head[40], render_time);
	putU32(&head[48], (uint32_t)names.size());

	// Written to a temporary file beside the path and moved over it when complete.
	std::unique_ptr<TempFileWrite> out;
	// The writer is declared outside this block so that it outlives it. A failure to open gets the
	// path added to its message, while later failures pass their own text on.
	try
	{
		out = std::make_unique<TempFileWrite>(path);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinImageExcep("Failed to open file '" + path + "' for writing: " + e.what());
	}
	try
	{
		out->write(head.data(), head.size());
		out->write(names.data(), names.size());
		for(const Image& layer : layers)
			out->write(layer.getData(), layer.getByteSize());
		out->commit();
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw TavrinImageExcep(e.what());
	}
}

namespace
{
// Opens a tvi file and reads its header and layer names, every size checked against the file's length;
// the file is left at the first pixel.
FilePtr openAndReadHeader(const std::string& path, TavrinImage::Header& header, std::vector<std::string>& layer_names)
{
	using Header = TavrinImage::Header;
	const uint32_t HEADER_SIZE = TavrinImage::HEADER_SIZE;
	// Opened through the regular-file check: a FIFO would block the open, a device read without end.
	FilePtr f(FileUtils::openFile(path, "rb"), &std::fclose);
	if(!f)
		throw TavrinImageExcep("Failed to open file '" + path + "' for reading" +
		                       (errno == EINVAL ? ": it is not a regular file." : "."));
	struct stat st;
	// The length is taken from the open handle, so it belongs to the very file being read and not
	// to whatever the path names later.
	if(fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
		throw TavrinImageExcep("Failed to open file '" + path + "' for reading.");
	const uint64_t file_size = (uint64_t)st.st_size;
	const auto truncated = [&]() { return TavrinImageExcep("File '" + path + "' is truncated."); };

	unsigned char head[52];
	// Tested before the read, so a file that holds the 52 field bytes but not the full header is
	// refused as well.
	if(file_size < HEADER_SIZE)
		throw truncated();
	if(std::fread(head, 1, sizeof(head), f.get()) != sizeof(head))
		throw truncated();

	Header h;
	h.magic = getU32(&head[0]);
	h.format_version = getU32(&head[4]);
	h.header_size = getU32(&head[8]);
	h.num_layers = getU32(&head[12]);
	h.width = getU32(&head[16]);
	h.height = getU32(&head[20]);
	h.super_sample_factor = (int32_t)getU32(&head[24]);
	h.seed = getU32(&head[28]);
	h.num_samples = getF64(&head[32]);
	h.render_time = getF64(&head[40]);
	h.name_table_length = getU32(&head[48]);
	if(h.magic != TavrinImage::MAGIC)
		throw TavrinImageExcep("Invalid magic number.");
	if(h.format_version != TavrinImage::FORMAT_VERSION)
		throw TavrinImageExcep("Invalid format version.");
	if(h.header_size != HEADER_SIZE)
		throw TavrinImageExcep("Invalid header size.");
	if(h.width == 0 || h.height == 0)
		throw TavrinImageExcep("Invalid image size.");
	// A film pixel is a float sum: beyond 2^24 samples per pixel a sample no longer changes it.
	const double max_samples = 16777216.0 * h.width * h.height;
	// Written as a negated range because every comparison with NaN is false, which makes NaN fail
	// here. A 2 x 2 film allows up to 67108864 samples.
	if(!(h.num_samples > 0 && h.num_samples <= max_samples))
		throw TavrinImageExcep("Invalid num_samples " + fieldText(h.num_samples) + " in the header of '" + path +
		                       "': the sample count must be above 0 and at most 16777216 per pixel of its " +
		                       std::to_string(h.width) + " x " + std::to_string(h.height) + " film.");
	if(!(h.render_time >= 0 && h.render_time < HUGE_VAL))
		throw TavrinImageExcep("Invalid render_time " + fieldText(h.render_time) + " in the header of '" + path +
		                       "': the render time must be a finite number of seconds, 0 or more.");

	// Every size is checked against the file length before anything is allocated.
	const uint64_t names_end = (uint64_t)HEADER_SIZE + h.name_table_length;
	if(names_end > file_size)
		throw truncated();
	// Each name takes at least its 4-byte length, which bounds the layer count by the file.
	if(h.num_layers == 0 || (uint64_t)h.num_layers * 4 > h.name_table_length)
		throw TavrinImageExcep("Invalid image size.");
	// A pixel block larger than the whole file is a bad header, not a cut file.
	unsigned __int128 pixel_bytes = (unsigned __int128)h.num_layers * h.width * h.height * 12;
	if(pixel_bytes > file_size)
		throw TavrinImageExcep("Invalid image size.");
	// One 2 x 2 layer with a six-letter name needs 5032 + 10 + 48 = 5090 bytes. The length must
	// match exactly: 5089 is truncated and 5091 has trailing data.
	const uint64_t total = names_end + (uint64_t)pixel_bytes;
	if(total > file_size)
		throw truncated();
	if(total < file_size)
		throw TavrinImageExcep("Trailing data in file '" + path + "'.");

	// Only 52 bytes have been consumed so far, so the seek skips the header's padding.
	if(std::fseek(f.get(), HEADER_SIZE, SEEK_SET) != 0)
		throw truncated();
	std::vector<unsigned char> table(h.name_table_length);
	if(std::fread(table.data(), 1, table.size(), f.get()) != table.size())
		throw truncated();
	std::vector<std::string> names;
	size_t pos = 0;
	for(uint32_t i = 0; i < h.num_layers; ++i)
	{
		// pos never passes the table's end, so this unsigned subtraction can't wrap. Comparing len
		// with what remains also avoids the overflow that pos + len could bring.
		if(table.size() - pos < 4)
			throw TavrinImageExcep("Invalid layer-name table.");
		const uint32_t len = getU32(&table[pos]);
		pos += 4;
		if(len > table.size() - pos)
			throw TavrinImageExcep("Invalid layer-name table.");
		names.push_back(std::string((const char*)&table[pos], len));
		pos += len;
	}
	// The names must use up the table exactly; leftover bytes mean the lengths and the layer count
	// disagree.
	if(pos != table.size())
		throw TavrinImageExcep("Invalid layer-name table.");
	// The outputs are set only once everything has passed, so a throw leaves the caller's values
	// as they were.
	header = h;
	layer_names = std::move(names);
	return f;
}
} // namespace

TavrinImage::Header TavrinImage::readHeader(const std::string& path)
{
	Header h;
	std::vector<std::string> names;
	openAndReadHeader(path, h, names);
	return h;
}

void TavrinImage::read(const std::string& path, std::vector<Image>& layers, std::vector<std::string>& layer_names)
{
	Header h;
	std::vector<std::string> names;
	FilePtr f = openAndReadHeader(path, h, names);
	// The layer count is already bounded by the file's length, so a corrupt header can't ask for a
	// huge array here.
	std::vector<Image> read_layers(h.num_layers);
	for(Image& layer : read_layers)
	{
		layer.resize(h.width, h.height);
		if(std::fread(layer.getData(), 1, layer.getByteSize(), f.get()) != layer.getByteSize())
			throw TavrinImageExcep("File '" + path + "' is truncated.");
	}
	// Layers are read into a local array first, so a short read leaves the arguments and the
	// header member unchanged.
	layers = std::move(read_layers);
	layer_names = std::move(names);
	header = h;
}
