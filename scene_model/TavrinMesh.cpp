/*
 * Reads and writes the binary mesh format by passing a whole file through one memory buffer.
 * Reading loads the bytes, walks them with a bounds-checked cursor into a local mesh, checks how
 * the arrays relate and only then replaces the caller's mesh. Writing appends the same fields in
 * the same order, so a change to one direction must be matched in the other. Vertex, UV and
 * triangle arrays are copied as raw bytes, which ties the layout of their structs to the file.
 */
#include "scene_model/TavrinMesh.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace Tavrin
{

static_assert(std::endian::native == std::endian::little, "the file is read in place");
// Three floats, two floats and seven u32 values without padding: readRecords and appendRecords
// copy these structs byte for byte.
static_assert(sizeof(Vec3f) == 12 && sizeof(Vec2f) == 8 && sizeof(Triangle) == 28, "packed file records");

namespace
{

const uint32_t MAGIC = 0x484D5654; // "TVMH" little-endian
const uint32_t VERSION = 1;

// A reader message with the file and, when known, the byte offset where reading failed.
TavrinMeshExcep fileError(const std::string& text, const std::string& path)
{
	return TavrinMeshExcep(text + " (file '" + path + "')");
}

TavrinMeshExcep fileError(const std::string& text, const std::string& path, size_t offset)
{
	return TavrinMeshExcep(text + " (file '" + path + "', byte offset " + std::to_string(offset) + ")");
}

// Cursor over the file's bytes; every read is checked against what is left.
class ByteReader
{
public:
	ByteReader(const unsigned char* data_, size_t size_, const std::string& path_)
	    : data(data_)
	    , size(size_)
	    , pos(0)
	    , path(path_)
	{
	}

	size_t offset() const { return pos; }
	[[noreturn]] void fail(const std::string& text, size_t at) const { throw fileError(text, path, at); }

	// pos never passes size, because need and readCount check before a read moves it, so the
	// subtraction cannot wrap.
	size_t left() const { return size - pos; }

	uint32_t readUInt32()
	{
		need(4);
		const unsigned char* p = data + pos;
		pos += 4;
		return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
	}

	std::string readString()
	{
		const uint32_t len = readUInt32();
		need(len);
		std::string s((const char*)data + pos, len);
		pos += len;
		return s;
	}

	// A count of records of record_size bytes each, checked to fit in the bytes left.
	uint32_t readCount(size_t min_record_size)
	{
		// Kept so that an error names the count itself and not the data after it.
		const size_t at = pos;
		const uint32_t n = readUInt32();
		// Multiplied in 64 bits: 536870912 records of 8 bytes make 4294967296, which would wrap to
		// 0 in 32 bits and pass.
		if((uint64_t)n * min_record_size > left())
			fail("Read failed.", at);
		return n;
	}

	template <class T>
	void readRecords(std::vector<T>& out)
	{
		const uint32_t n = readCount(sizeof(T));
		out.resize(n);
		// An empty vector may have a null data(), which memcpy must not be given.
		if(n)
			std::memcpy(out.data(), data + pos, (size_t)n * sizeof(T));
		pos += (size_t)n * sizeof(T);
	}

private:
	void need(size_t n)
	{
		if(n > left())
			fail("Read failed.", pos);
	}

	const unsigned char* data;
	size_t size;
	size_t pos;
	// Refers to the caller's string, as data does to the caller's buffer; both must outlive the
	// reader.
	const std::string& path;
};

void appendUInt32(std::string& buf, uint32_t x)
{
	const char b[4] = {(char)(x & 0xFF), (char)((x >> 8) & 0xFF), (char)((x >> 16) & 0xFF), (char)(x >> 24)};
	buf.append(b, 4);
}

void appendString(std::string& buf, const std::string& s)
{
	appendUInt32(buf, (uint32_t)s.size());
	buf += s;
}

template <class T>
void appendRecords(std::string& buf, const std::vector<T>& v)
{
	appendUInt32(buf, (uint32_t)v.size());
	buf.append((const char*)v.data(), v.size() * sizeof(T));
}

struct FileCloser
{
	void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

void TavrinMesh::readFromFile(const std::string& path, TavrinMesh& mesh)
{
	std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
	if(!f)
		throw TavrinMeshExcep("Failed to open file '" + path + "' for reading.");
	struct stat st;
	// A directory can be opened for reading on some platforms; it is refused here, before st_size
	// is used as a length.
	if(fstat(fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
		throw TavrinMeshExcep("Error while reading from '" + path + "'.");
	try
	{
		std::vector<unsigned char> data((size_t)st.st_size);
		// An empty file skips the read and then fails at the first readUInt32 with byte offset 0.
		if(!data.empty() && std::fread(data.data(), 1, data.size(), f.get()) != data.size())
			throw TavrinMeshExcep("Error while reading from '" + path + "'.");

		ByteReader r(data.data(), data.size(), path);
		if(r.readUInt32() != MAGIC)
			r.fail("Invalid magic number.", 0);
		if(r.readUInt32() != VERSION)
			r.fail("Invalid format version.", 4);

		TavrinMesh m;
		m.num_uv_mappings = r.readUInt32();

		// 4 is the least a string can take, its length prefix alone; an exposition below needs 8
		// with its index.
		const uint32_t num_materials = r.readCount(4);
		m.used_materials.reserve(num_materials);
		for(uint32_t i = 0; i < num_materials; ++i)
			m.used_materials.push_back(r.readString());

		const uint32_t num_expositions = r.readCount(8);
		m.uv_set_expositions.reserve(num_expositions);
		for(uint32_t i = 0; i < num_expositions; ++i)
		{
			UVSetExposition x;
			x.uv_set_name = r.readString();
			x.uv_set_index = r.readUInt32();
			m.uv_set_expositions.push_back(x);
		}

		r.readRecords(m.vert_positions);
		r.readRecords(m.vert_normals);
		r.readRecords(m.uv_pairs);
		r.readRecords(m.triangles);
		if(r.left() != 0)
			r.fail("Read failed.", r.offset());

		// A UV tuple holds num_uv_mappings pairs of 8 bytes: a count the file could not hold one tuple of is
		// refused before a reader of the mesh sizes anything by it.
		if((uint64_t)m.num_uv_mappings * sizeof(Vec2f) > data.size())
			r.fail("num_uv_mappings " + std::to_string(m.num_uv_mappings) + " exceeds what the file can hold.", 8);
		// With 2 mappings, 5 pairs are refused because they leave half a tuple. Zero is tested
		// first to keep it out of the remainder.
		if(m.num_uv_mappings != 0 && m.uv_pairs.size() % m.num_uv_mappings != 0)
			throw fileError("Mesh uv_pairs.size() must be a multiple of mesh.num_uv_mappings", path);
		if(!m.vert_normals.empty() && m.vert_normals.size() != m.vert_positions.size())
			throw fileError("Must be zero normals, or normals.size() must equal verts.size()", path);

		// Nothing above touches mesh, so a read that throws leaves it as it was.
		mesh = std::move(m);
	}
	catch(std::bad_alloc&)
	{
		throw fileError("Bad allocation while reading from file.", path);
	}
}

void TavrinMesh::writeToFile(const std::string& path, const TavrinMesh& mesh)
{
	std::string buf;
	buf.reserve(64 + mesh.vert_positions.size() * 12 + mesh.vert_normals.size() * 12 + mesh.uv_pairs.size() * 8 +
	            mesh.triangles.size() * 28);
	appendUInt32(buf, MAGIC);
	appendUInt32(buf, VERSION);
	appendUInt32(buf, mesh.num_uv_mappings);
	appendUInt32(buf, (uint32_t)mesh.used_materials.size());
	for(const std::string& s : mesh.used_materials)
		appendString(buf, s);
	appendUInt32(buf, (uint32_t)mesh.uv_set_expositions.size());
	for(const UVSetExposition& x : mesh.uv_set_expositions)
	{
		appendString(buf, x.uv_set_name);
		appendUInt32(buf, x.uv_set_index);
	}
	appendRecords(buf, mesh.vert_positions);
	appendRecords(buf, mesh.vert_normals);
	appendRecords(buf, mesh.uv_pairs);
	appendRecords(buf, mesh.triangles);

	std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
	if(!f)
		throw TavrinMeshExcep("Failed to open file '" + path + "' for writing.");
	const bool wrote = std::fwrite(buf.data(), 1, buf.size(), f.get()) == buf.size();
	// Closing flushes what stdio still holds, so a full disk may show up only here. release()
	// gives up ownership, or the deleter would close the file a second time.
	const bool closed = std::fclose(f.release()) == 0;
	if(!wrote || !closed)
		throw TavrinMeshExcep("Write to '" + path + "' failed.");
}

} // namespace Tavrin
