/*
 * Loads a complete mesh file into memory and then replays its arrays into a
 * ModelLoadingStreamHandler, scaling positions on the way. Because reading finishes first, the
 * handler has received nothing if the file can't be read. Reader failures leave as
 * ModelFormatDecoderExcep.
 */
#include "scene/TavrinMeshDecoder.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "scene_model/TavrinMesh.h"

void TavrinMeshDecoder::streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale)
{
	Tavrin::TavrinMesh mesh;
	try
	{
		Tavrin::TavrinMesh::readFromFile(path, mesh);
	}
	catch(const Tavrin::TavrinMeshExcep& e)
	{
		throw ModelFormatDecoderExcep(e.what());
	}

	handler.setMaxNumTexcoordSets(mesh.num_uv_mappings);
	for(const std::string& name : mesh.used_materials)
		handler.addMaterialUsed(name);

	const bool has_normals = !mesh.vert_normals.empty(); // the reader guarantees none or one per vertex
	for(size_t i = 0; i < mesh.vert_positions.size(); ++i)
	{
		const Tavrin::Vec3f& p = mesh.vert_positions[i];
		// Only positions are scaled; normals are directions and go through unchanged.
		const Vec3<float> pos(p.x * scale, p.y * scale, p.z * scale);
		if(has_normals)
		{
			const Tavrin::Vec3f& n = mesh.vert_normals[i];
			handler.addVertex(pos, Vec3<float>(n.x, n.y, n.z));
		}
		else
			handler.addVertex(pos);
	}

	const size_t k = mesh.num_uv_mappings;
	// With k of 0 the loop's step would be 0 and it would never end, so a mesh without UV sets
	// must skip it.
	if(k != 0)
	{
		// UV pairs come k per tuple, set 0 first; the reader guarantees a whole number of tuples.
		std::vector<Vec2<float>> uvs(k);
		// With k = 2, the pairs a0 a1 b0 b1 give two tuples, (a0, a1) and then (b0, b1).
		for(size_t t = 0; t + k <= mesh.uv_pairs.size(); t += k)
		{
			for(size_t j = 0; j < k; ++j)
				uvs[j] = Vec2<float>(mesh.uv_pairs[t + j].x, mesh.uv_pairs[t + j].y);
			handler.addUVs(uvs);
		}
	}

	for(const Tavrin::Triangle& t : mesh.triangles)
		handler.addTriangle(t.vertex_indices, t.uv_indices, t.tri_mat_index);
	for(const Tavrin::UVSetExposition& x : mesh.uv_set_expositions)
		handler.addUVSetExposition(x.uv_set_name, x.uv_set_index);
	handler.endOfModel();
}
