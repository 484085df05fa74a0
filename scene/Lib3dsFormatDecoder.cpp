#include "scene/Lib3dsFormatDecoder.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/Lib3dsChunkCheck.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "utils/ConPrint.h"

#include <array>
#include <cmath>
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/vector.h>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace
{

struct Lib3dsFileFree
{
	void operator()(Lib3dsFile* f) const { lib3ds_file_free(f); }
};

// A name field of fixed size, read up to its first zero or its end.
std::string fixedName(const char* s, size_t size)
{
	size_t n = 0;
	while(n < size && s[n] != 0)
		++n;
	return std::string(s, n);
}

// The distinct normals of one corner's sum, with lib3ds's test of two being alike (a dot product within 1e-5 of 1)
// asked of the added normals that may pass it only: two alike of unit length (as lib3ds normalises them, to a few
// parts in 10^7) lie less than 0.005 apart, in the cell of a grid 0.01 wide that the normal asked about falls in or
// in a neighbouring one. Normals of another length (not finite, where a face's points are) are kept apart and
// asked each time.
class DistinctNormals
{
public:
	void clear()
	{
		cells.clear();
		others.clear();
	}

	// Whether no added normal is alike to n by lib3ds's test; n is then added. asked counts the normals asked.
	bool addIfDistinct(const Lib3dsVector n, uint64_t& asked)
	{
		const auto alike = [&](const float* d)
		{
			++asked;
			return std::fabs(lib3ds_vector_dot(const_cast<float*>(d), const_cast<float*>(n)) - 1.0) < 1e-5;
		};
		for(const float* d : others)
			if(alike(d))
				return false;
		const float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
		if(!(std::fabs(len2 - 1.0f) < 1e-6f))
		{
			others.push_back(n);
			return true;
		}
		const int cx = cell(n[0]), cy = cell(n[1]), cz = cell(n[2]);
		for(int dx = -1; dx <= 1; ++dx)
			for(int dy = -1; dy <= 1; ++dy)
				for(int dz = -1; dz <= 1; ++dz)
				{
					const auto it = cells.find(key(cx + dx, cy + dy, cz + dz));
					if(it != cells.end())
						for(const float* d : it->second)
							if(alike(d))
								return false;
				}
		cells[key(cx, cy, cz)].push_back(n);
		return true;
	}

private:
	static int cell(float x) { return (int)std::floor(x * 100.0f); }
	static uint64_t key(int x, int y, int z)
	{
		return (uint64_t)(x + 1024) | ((uint64_t)(y + 1024) << 21) | ((uint64_t)(z + 1024) << 42);
	}

	std::unordered_map<uint64_t, std::vector<const float*>> cells;
	std::vector<const float*> others;
};

// What resolving the smoothing groups may ask at most: a corner's sum visits every use of its point, once for each
// smoothing mask at the point, and asks the distinct normals so far. Models ask a few times their corners; a fan of
// 8000 faces of different normals around one point, each asking all before it, took 98 s before sums were shared.
constexpr uint64_t max_normal_work = (uint64_t)1 << 25;

// Corner normals as lib3ds_mesh_calculate_normals computes them, three per face: a face without smoothing
// groups gives its corners its own normal; otherwise a corner's normal is the normalised sum of the distinct
// normals of the faces around its point that share a smoothing group with the face, in lib3ds's order. lib3ds
// keeps the distinct normals of a point in a stack array of fixed size, which a point of more faces overruns.
// Corners at one point with one smoothing mask share their sum. False when the work passes max_normal_work.
bool computeCornerNormals(Lib3dsMesh& mesh, std::vector<float>& normals, std::vector<int>& first_use,
                          std::vector<int>& next_use, DistinctNormals& distinct)
{
	const size_t num_uses = (size_t)mesh.faces * 3;
	normals.assign(num_uses * 3, 0.0f);
	// Per point, the uses (face * 3 + corner) of it, last first.
	first_use.assign(mesh.points, -1);
	next_use.resize(num_uses);
	for(size_t u = 0; u < num_uses; ++u)
	{
		const Lib3dsWord p = mesh.faceL[u / 3].points[u % 3];
		next_use[u] = first_use[p];
		first_use[p] = (int)u;
	}
	// The normalised sum for a point and smoothing mask, once computed.
	std::unordered_map<uint64_t, std::array<float, 3>> sums;
	uint64_t work = 0;
	for(size_t u = 0; u < num_uses; ++u)
	{
		Lib3dsFace& f = mesh.faceL[u / 3];
		const Lib3dsWord point = f.points[u % 3];
		Lib3dsVector n;
		if(f.smoothing)
		{
			const uint64_t key = ((uint64_t)point << 32) | f.smoothing;
			const auto known = sums.find(key);
			if(known != sums.end())
				lib3ds_vector_copy(n, const_cast<float*>(known->second.data()));
			else
			{
				lib3ds_vector_zero(n);
				distinct.clear();
				for(int v = first_use[point]; v >= 0; v = next_use[v])
				{
					Lib3dsFace& g = mesh.faceL[v / 3];
					if(++work > max_normal_work)
						return false;
					if((f.smoothing & g.smoothing) && distinct.addIfDistinct(g.normal, work))
						lib3ds_vector_add(n, n, g.normal);
				}
				lib3ds_vector_normalize(n);
				sums[key] = {n[0], n[1], n[2]};
			}
		}
		else
		{
			lib3ds_vector_copy(n, f.normal);
			lib3ds_vector_normalize(n);
		}
		for(int c = 0; c < 3; ++c)
			normals[u * 3 + c] = n[c];
	}
	return true;
}

} // namespace

void Lib3dsFormatDecoder::streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale)
{
	// lib3ds trusts the file's chunk lengths and indices: a file that fails the check is not given to it.
	std::vector<unsigned char> bytes;
	readEntireFile(path, bytes);
	if(!Lib3dsChunkCheck::isSound(bytes.data(), bytes.size()))
		throw ModelFormatDecoderExcep("Failed to read 3ds file '" + path + "'.");
	bytes = std::vector<unsigned char>();

	std::unique_ptr<Lib3dsFile, Lib3dsFileFree> file(lib3ds_file_load(path.c_str()));
	if(!file)
		throw ModelFormatDecoderExcep("Failed to read 3ds file '" + path + "'.");

	// A face naming a point beyond its mesh's point list would make the normal computation read out of bounds.
	for(Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next)
	{
		if(mesh->faces != 0 && (!mesh->faceL || !mesh->pointL))
			throw ModelFormatDecoderExcep("Failed to read 3ds file '" + path + "'.");
		for(Lib3dsDword i = 0; i < mesh->faces; ++i)
			for(int c = 0; c < 3; ++c)
				if(mesh->faceL[i].points[c] >= mesh->points)
					throw ModelFormatDecoderExcep("Failed to read 3ds file '" + path + "'.");
	}

	std::map<std::string, unsigned int> materials;
	for(Lib3dsMaterial* m = file->materials; m; m = m->next)
	{
		// A repeated name keeps its first index, as the handler does.
		const std::string name = fixedName(m->name, sizeof(m->name));
		const unsigned int index = (unsigned int)materials.size();
		materials.insert(std::make_pair(name, index));
		handler.addMaterialUsed(name);
	}
	if(!file->materials)
	{
		materials["dummy"] = 0;
		handler.addMaterialUsed("dummy");
	}

	std::vector<Vec2<float>> uv(1);
	std::vector<float> normals;
	std::vector<int> first_use, next_use;
	DistinctNormals distinct;
	unsigned int vertex_base = 0;
	for(Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next)
	{
		if(!computeCornerNormals(*mesh, normals, first_use, next_use, distinct))
			throw ModelFormatDecoderExcep("Failed to read 3ds file '" + path +
			                              "': resolving its smoothing groups would take too long.");

		for(Lib3dsDword i = 0; i < mesh->faces; ++i)
		{
			const Lib3dsFace& face = mesh->faceL[i];
			std::string material = fixedName(face.material, sizeof(face.material));
			if(material.empty())
				material = "dummy";
			if(mesh->texels != 0)
			{
				handler.setMaxNumTexcoordSets(1);
				handler.addUVSetExposition("albedo", 0);
				handler.addUVSetExposition("default", 0);
			}
			const std::map<std::string, unsigned int>::const_iterator m = materials.find(material);
			if(m == materials.end())
			{
				conPrint("Triangle with no associated material.");
				continue;
			}
			for(int c = 0; c < 3; ++c)
			{
				const Lib3dsWord p = face.points[c];
				if(p < mesh->texels && mesh->texelL)
				{
					uv[0] = Vec2<float>(mesh->texelL[p][0], mesh->texelL[p][1]);
					handler.addUVs(uv);
				}
				const float* pos = mesh->pointL[p].pos;
				const float* n = &normals[(size_t)i * 9 + (size_t)c * 3];
				handler.addVertex(Vec3<float>(pos[0] * scale, pos[1] * scale, pos[2] * scale),
				                  Vec3<float>(n[0], n[1], n[2]));
			}
			const unsigned int v[3] = {vertex_base, vertex_base + 1, vertex_base + 2};
			handler.addTriangle(v, v, m->second);
			vertex_base += 3;
		}
	}
	file.reset();
	handler.endOfModel();
}
