#include "scene/Lib3dsFormatDecoder.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/Lib3dsChunkCheck.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "utils/ConPrint.h"

#include <cmath>
#include <lib3ds/file.h>
#include <lib3ds/material.h>
#include <lib3ds/mesh.h>
#include <lib3ds/vector.h>
#include <map>
#include <memory>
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

// Corner normals as lib3ds_mesh_calculate_normals computes them, three per face: a face without smoothing
// groups gives its corners its own normal; otherwise a corner's normal is the normalised sum of the distinct
// normals of the faces around its point that share a smoothing group with the face, in lib3ds's order. lib3ds
// keeps the distinct normals of a point in a stack array of fixed size, which a point of more faces overruns.
void computeCornerNormals(Lib3dsMesh& mesh, std::vector<float>& normals, std::vector<int>& first_use,
                          std::vector<int>& next_use, std::vector<Lib3dsFace*>& distinct)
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
	for(size_t u = 0; u < num_uses; ++u)
	{
		Lib3dsFace& f = mesh.faceL[u / 3];
		Lib3dsVector n;
		if(f.smoothing)
		{
			lib3ds_vector_zero(n);
			distinct.clear();
			for(int v = first_use[f.points[u % 3]]; v >= 0; v = next_use[v])
			{
				Lib3dsFace& g = mesh.faceL[v / 3];
				bool found = false;
				for(Lib3dsFace* d : distinct)
					if(std::fabs(lib3ds_vector_dot(d->normal, g.normal) - 1.0) < 1e-5)
					{
						found = true;
						break;
					}
				if(!found && (f.smoothing & g.smoothing))
				{
					lib3ds_vector_add(n, n, g.normal);
					distinct.push_back(&g);
				}
			}
		}
		else
			lib3ds_vector_copy(n, f.normal);
		lib3ds_vector_normalize(n);
		for(int c = 0; c < 3; ++c)
			normals[u * 3 + c] = n[c];
	}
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
	std::vector<Lib3dsFace*> distinct;
	unsigned int vertex_base = 0;
	for(Lib3dsMesh* mesh = file->meshes; mesh; mesh = mesh->next)
	{
		computeCornerNormals(*mesh, normals, first_use, next_use, distinct);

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
