#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin
{

class TavrinMeshExcep
{
public:
	explicit TavrinMeshExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

struct Vec3f
{
	float x, y, z;
};

struct Vec2f
{
	float x, y;
};

// Names a UV set of the mesh by its index in each UV tuple.
struct UVSetExposition
{
	std::string uv_set_name;
	uint32_t uv_set_index;
};

struct Triangle
{
	uint32_t vertex_indices[3];
	uint32_t uv_indices[3];
	uint32_t tri_mat_index;
};

// The binary mesh file ("tvmesh"), little-endian:
//   u32 magic "TVMH", u32 version 1, u32 num_uv_mappings,
//   u32 count + strings (material names), u32 count + (string, u32) expositions,
//   u32 count + 3 f32 vertices, u32 count + 3 f32 normals, u32 count + 2 f32 UV pairs,
//   u32 count + 7 u32 triangles; strings are a u32 byte length and the bytes.
// UV pairs come num_uv_mappings per UV tuple, set 0 first; normals are none or one per vertex.
class TavrinMesh
{
public:
	uint32_t num_uv_mappings = 0;
	std::vector<std::string> used_materials;
	std::vector<UVSetExposition> uv_set_expositions;
	std::vector<Vec3f> vert_positions;
	std::vector<Vec3f> vert_normals;
	std::vector<Vec2f> uv_pairs;
	std::vector<Triangle> triangles;

	// Reads a whole file into mesh; every count is checked against the bytes left before anything is allocated.
	// Format errors name the file and, where reading stopped, the byte offset: "Read failed. (file 'p', byte offset
	// 12)".
	static void readFromFile(const std::string& path, TavrinMesh& mesh);
	static void writeToFile(const std::string& path, const TavrinMesh& mesh);
};

} // namespace Tavrin
