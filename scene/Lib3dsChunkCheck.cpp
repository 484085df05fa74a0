#include "scene/Lib3dsChunkCheck.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace
{

// Chunk ids, as lib3ds names them.
enum : uint16_t
{
	M3DMAGIC = 0x4D4D,
	MLIBMAGIC = 0x3DAA,
	CMAGIC = 0xC23D,
	MDATA = 0x3D3D,
	KFDATA = 0xB000,
	KFHDR = 0xB00A,
	MAT_ENTRY = 0xAFFF,
	MAT_NAME = 0xA000,
	MAT_MAPNAME = 0xA300,
	NAMED_OBJECT = 0x4000,
	N_TRI_OBJECT = 0x4100,
	POINT_ARRAY = 0x4110,
	POINT_FLAG_ARRAY = 0x4111,
	FACE_ARRAY = 0x4120,
	MSH_MAT_GROUP = 0x4130,
	TEX_VERTS = 0x4140,
	SMOOTH_GROUP = 0x4150,
	MSH_BOXMAP = 0x4190,
	N_DIRECT_LIGHT = 0x4600,
	DL_SPOTLIGHT = 0x4610,
	DL_SPOT_PROJECTOR = 0x4653,
	N_CAMERA = 0x4700,
	AMBIENT_LIGHT = 0x2100,
	BIT_MAP = 0x1100,
	SOLID_BGND = 0x1200,
	V_GRADIENT = 0x1300,
	COLOR_F = 0x0010,
	LIN_COLOR_F = 0x0013,
	FOG = 0x2200,
	DISTANCE_CUE = 0x2300,
	LAYER_FOG = 0x2302,
	DEFAULT_VIEW = 0x3000,
	VIEWPORT_LAYOUT = 0x7001,
	MAT_AMBIENT = 0xA010,
	MAT_DIFFUSE = 0xA020,
	MAT_SPECULAR = 0xA030,
	MAT_SHININESS = 0xA040,
	MAT_SHIN2PCT = 0xA041,
	MAT_TRANSPARENCY = 0xA050,
	MAT_XPFALL = 0xA052,
	MAT_REFBLUR = 0xA053,
	MAT_SELF_ILPCT = 0xA084,
	AMBIENT_NODE_TAG = 0xB001,
	OBJECT_NODE_TAG = 0xB002,
	SPOTLIGHT_NODE_TAG = 0xB007,
	NODE_HDR = 0xB010,
	NODE_ID = 0xB030,
	INSTANCE_NAME = 0xB011,
	POS_TRACK_TAG = 0xB020,
	MORPH_TRACK_TAG = 0xB026,
	HIDE_TRACK_TAG = 0xB029,
};

const size_t HEADER = 6;
const size_t MAX_NAME = 64;       // lib3ds's name buffers, the terminating zero included
const size_t MAX_MORPH_NAME = 11; // a morph key's name buffer
const uint32_t NO_NODE = 65535;
// lib3ds keeps a vertical gradient's colours in arrays of three, one for each kind of colour chunk.
const int MAX_GRADIENT_COLOURS = 3;
// lib3ds inserts each keyframe node by searching all before it: 65,535 nodes (1.6 MB) took it 53 s, 8192 take a
// fraction of a second.
const uint32_t MAX_KEYFRAME_NODES = 8192;
// lib3ds keeps its materials, meshes, cameras and lights in lists sorted by name, each insertion a search of the
// list: 65,535 materials (1.2 MB) took it 25 s, 16384 take about 1.5 s.
const uint32_t MAX_LISTED = 16384;

// The material chunks that lib3ds reads as a texture or mask map: a run of sub-chunks.
bool isMapChunk(uint16_t id)
{
	static const uint16_t maps[] = {0xA200, 0xA204, 0xA210, 0xA220, 0xA230, 0xA33A, 0xA33C, 0xA33D,
	                                0xA33E, 0xA340, 0xA342, 0xA344, 0xA346, 0xA348, 0xA34A, 0xA34C};
	return std::find(std::begin(maps), std::end(maps), id) != std::end(maps);
}

// How lib3ds reads the sub-chunks of a chunk, by the chunk's context.
enum class Context
{
	Root,     // the file's main chunk
	Data,     // MDATA
	Keyframe, // KFDATA
	Material,
	Map,    // a material's texture or mask map
	Object, // NAMED_OBJECT, after its name
	Mesh,
	Faces, // FACE_ARRAY, after its faces
	Light,
	Spotlight, // DL_SPOTLIGHT, after its fields
	Gradient,  // V_GRADIENT, after its percentage
	Node,
	Leaves, // sub-chunks that are read as plain fields
};

class Walker
{
public:
	explicit Walker(const unsigned char* data_)
	    : data(data_)
	{
	}

	uint16_t u16(size_t at) const { return (uint16_t)(data[at] | (data[at + 1] << 8)); }
	uint32_t u32(size_t at) const
	{
		return (uint32_t)data[at] | ((uint32_t)data[at + 1] << 8) | ((uint32_t)data[at + 2] << 16) |
		       ((uint32_t)data[at + 3] << 24);
	}

	// The sub-chunks filling [begin, end) exactly, each checked in the context. lib3ds takes a chunk id of 0 for
	// the end of its parent's sub-chunks and reads none after it.
	bool children(size_t begin, size_t end, Context context)
	{
		size_t pos = begin;
		while(pos < end)
		{
			if(end - pos < HEADER)
				return false;
			const uint16_t id = u16(pos);
			if(id == 0)
				return true;
			const uint32_t length = u32(pos + 2);
			if(length < HEADER || length > end - pos)
				return false;
			if(!chunk(id, pos + HEADER, pos + length, context))
				return false;
			pos += length;
		}
		return true;
	}

	// A chunk whose payload is [begin, end), in the context of its parent.
	bool chunk(uint16_t id, size_t begin, size_t end, Context parent)
	{
		const size_t size = end - begin;
		switch(parent)
		{
		case Context::Root:
			if(id == MDATA)
				return children(begin, end, Context::Data);
			if(id == KFDATA)
				return keyframes(begin, end);
			if(id == MAT_ENTRY)
				return children(begin, end, Context::Material);
			return true;
		case Context::Data:
			switch(id)
			{
			case MAT_ENTRY:
				return ++listed <= MAX_LISTED && children(begin, end, Context::Material);
			case NAMED_OBJECT:
				return namedObject(begin, end);
			case AMBIENT_LIGHT:
			case SOLID_BGND:
			case DEFAULT_VIEW:
				return children(begin, end, Context::Leaves);
			case BIT_MAP:
				return nameLength(begin, end) != 0;
			case V_GRADIENT:
				gradient_colours = gradient_lin_colours = 0;
				return after(4, begin, end, Context::Gradient) && gradient_colours <= MAX_GRADIENT_COLOURS &&
				       gradient_lin_colours <= MAX_GRADIENT_COLOURS;
			case FOG:
			case LAYER_FOG:
			case DISTANCE_CUE:
				return after(16, begin, end, Context::Leaves);
			case VIEWPORT_LAYOUT:
				return after(14, begin, end, Context::Leaves);
			default:
				return true;
			}
		case Context::Keyframe:
			if(id >= AMBIENT_NODE_TAG && id <= SPOTLIGHT_NODE_TAG)
				return node(id, begin, end);
			if(id == DEFAULT_VIEW)
				return children(begin, end, Context::Leaves);
			if(id == VIEWPORT_LAYOUT)
				return after(14, begin, end, Context::Leaves);
			if(id == KFHDR)
			{
				// A uint16 revision, the scene name, an int32 frame count; lib3ds keeps the name in 13 bytes.
				const size_t name = size >= 2 ? nameLength(begin + 2, end, 13) : 0;
				return name != 0 && size >= 2 + name + 4;
			}
			return true;
		case Context::Material:
			switch(id)
			{
			case MAT_AMBIENT:
			case MAT_DIFFUSE:
			case MAT_SPECULAR:
			case MAT_SHININESS:
			case MAT_SHIN2PCT:
			case MAT_TRANSPARENCY:
			case MAT_XPFALL:
			case MAT_REFBLUR:
			case MAT_SELF_ILPCT:
				return children(begin, end, Context::Leaves);
			case MAT_NAME:
				return nameLength(begin, end) != 0;
			default:
				return isMapChunk(id) ? children(begin, end, Context::Map) : true;
			}
		case Context::Map:
			return id != MAT_MAPNAME || nameLength(begin, end) != 0;
		case Context::Object:
			if(id == N_TRI_OBJECT)
				return ++listed <= MAX_LISTED && mesh(begin, end);
			if(id == N_CAMERA)
				return ++listed <= MAX_LISTED && after(32, begin, end, Context::Leaves);
			if(id == N_DIRECT_LIGHT)
				return ++listed <= MAX_LISTED && after(12, begin, end, Context::Light);
			return true;
		case Context::Light:
			return id == DL_SPOTLIGHT ? after(20, begin, end, Context::Spotlight) : true;
		case Context::Spotlight:
			return id != DL_SPOT_PROJECTOR || nameLength(begin, end) != 0;
		case Context::Gradient:
			gradient_colours += id == COLOR_F ? 1 : 0;
			gradient_lin_colours += id == LIN_COLOR_F ? 1 : 0;
			return true;
		case Context::Mesh:
			switch(id)
			{
			case POINT_ARRAY:
				return list(begin, end, 12, num_points);
			case POINT_FLAG_ARRAY:
				return list(begin, end, 2, num_flags);
			case TEX_VERTS:
				return list(begin, end, 8, num_texels);
			case FACE_ARRAY:
				return faceArray(begin, end);
			default:
				return true;
			}
		case Context::Faces:
			if(id == SMOOTH_GROUP)
				return (uint64_t)num_faces * 4 <= size;
			if(id == MSH_MAT_GROUP)
				return materialGroup(begin, end);
			if(id == MSH_BOXMAP)
				return names(begin, end, 6);
			return true;
		case Context::Node:
			// lib3ds reads an object node's instance name and morph track only.
			if(id == MORPH_TRACK_TAG && node_kind == OBJECT_NODE_TAG)
				return track(begin, end) && morphKeys(begin, end);
			if(id >= POS_TRACK_TAG && id <= HIDE_TRACK_TAG)
				return track(begin, end);
			if(id == INSTANCE_NAME && node_kind == OBJECT_NODE_TAG)
				return nameLength(begin, end) != 0;
			if(id == NODE_ID)
			{
				if(size < 2)
					return false;
				node_id = u16(begin);
			}
			if(id == NODE_HDR)
			{
				// Name, two uint16 of flags, the parent's id.
				const size_t name = nameLength(begin, end);
				if(name == 0 || size < name + 6)
					return false;
				node_parent = u16(begin + name + 4);
			}
			return true;
		case Context::Leaves:
			return true;
		}
		return false;
	}

private:
	// Sub-chunks after a payload prefix of fixed size.
	bool after(size_t prefix, size_t begin, size_t end, Context context)
	{
		return end - begin >= prefix && children(begin + prefix, end, context);
	}

	// The length of the zero-terminated name at begin, its zero included; 0 when it does not end in time.
	size_t nameLength(size_t begin, size_t end, size_t max_name = MAX_NAME) const
	{
		for(size_t i = begin; i < end && i - begin < max_name; ++i)
			if(data[i] == 0)
				return i - begin + 1;
		return 0;
	}

	bool namedObject(size_t begin, size_t end)
	{
		const size_t name = nameLength(begin, end);
		return name != 0 && children(begin + name, end, Context::Object);
	}

	bool keyframes(size_t begin, size_t end)
	{
		num_nodes = 0;
		return children(begin, end, Context::Keyframe);
	}

	// lib3ds numbers the nodes of the keyframe data in their order unless a node gives its own id, and its
	// insertion of a node whose parent is the node itself recurses without end.
	bool node(uint16_t kind, size_t begin, size_t end)
	{
		if(++all_nodes > MAX_KEYFRAME_NODES)
			return false;
		node_kind = kind;
		node_id = num_nodes++;
		node_parent = 0; // what lib3ds assumes without a NODE_HDR chunk
		if(!children(begin, end, Context::Node))
			return false;
		return node_id == NO_NODE || node_parent != node_id;
	}

	// A uint16 count and that many records of record_size bytes.
	bool list(size_t begin, size_t end, size_t record_size, uint32_t& count_out)
	{
		if(end - begin < 2)
			return false;
		count_out = u16(begin);
		return (uint64_t)count_out * record_size <= end - begin - 2;
	}

	// The mesh's final point and face lists are what lib3ds computes face normals from, once the chunk is read.
	bool mesh(size_t begin, size_t end)
	{
		num_points = num_flags = num_texels = num_faces = 0;
		faces_begin = 0;
		if(!children(begin, end, Context::Mesh))
			return false;
		for(uint32_t i = 0; i < num_faces; ++i)
			for(size_t c = 0; c < 3; ++c)
				if(u16(faces_begin + (size_t)i * 8 + c * 2) >= num_points)
					return false;
		return true;
	}

	bool faceArray(size_t begin, size_t end)
	{
		if(!list(begin, end, 8, num_faces))
			return false;
		faces_begin = begin + 2;
		return children(faces_begin + (size_t)num_faces * 8, end, Context::Faces);
	}

	// A material name, a uint16 count and that many face indices, each naming a face of the array.
	bool materialGroup(size_t begin, size_t end)
	{
		const size_t name = nameLength(begin, end);
		uint32_t n = 0;
		if(name == 0 || !list(begin + name, end, 2, n))
			return false;
		for(uint32_t i = 0; i < n; ++i)
			if(u16(begin + name + 2 + (size_t)i * 2) >= num_faces)
				return false;
		return true;
	}

	// Count zero-terminated names one after the other, each within lib3ds's name buffer.
	bool names(size_t begin, size_t end, int count) const
	{
		for(int i = 0; i < count; ++i)
		{
			const size_t name = nameLength(begin, end);
			if(name == 0)
				return false;
			begin += name;
		}
		return true;
	}

	// The keys of a morph track, each read whole from the chunk: a frame number, a uint16 of flags, a float for
	// each of the five lowest flag bits (tension, continuity, bias, ease to, ease from) and the name of a mesh.
	bool morphKeys(size_t begin, size_t end) const
	{
		const int32_t keys = (int32_t)u32(begin + 10);
		size_t at = begin + 14;
		for(int32_t k = 0; k < keys; ++k)
		{
			if(end - at < 6)
				return false;
			const uint16_t flags = u16(at + 4);
			size_t fields = 0;
			for(int bit = 0; bit < 5; ++bit)
				fields += (flags >> bit) & 1;
			at += 6;
			if(end - at < fields * 4)
				return false;
			at += fields * 4;
			const size_t name = nameLength(at, end, MAX_MORPH_NAME);
			if(name == 0)
				return false;
			at += name;
		}
		return true;
	}

	// A keyframe track: flags (uint16), two uint32 and an int32 key count, then the keys, each at least a frame
	// number and a uint16 of flags.
	bool track(size_t begin, size_t end)
	{
		const size_t size = end - begin;
		if(size < 14)
			return false;
		const int32_t keys = (int32_t)u32(begin + 10);
		return keys <= 0 || (uint64_t)keys * 6 <= size - 14;
	}

	const unsigned char* data;
	uint32_t num_points = 0, num_flags = 0, num_texels = 0, num_faces = 0;
	uint32_t num_nodes = 0, node_id = NO_NODE, node_parent = NO_NODE;
	uint16_t node_kind = 0;
	uint32_t all_nodes = 0; // over every keyframe chunk
	uint32_t listed = 0;    // materials, meshes, cameras and lights
	int gradient_colours = 0, gradient_lin_colours = 0;
	size_t faces_begin = 0;
};

} // namespace

bool Lib3dsChunkCheck::isSound(const unsigned char* data, size_t size)
{
	if(size < HEADER)
		return false;
	Walker w(data);
	const uint16_t id = w.u16(0);
	const uint32_t length = w.u32(2);
	if(id != M3DMAGIC && id != MLIBMAGIC && id != CMAGIC)
		return false;
	if(length < HEADER || length > size)
		return false;
	return w.children(HEADER, length, Context::Root);
}
