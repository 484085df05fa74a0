// The kd-tree cache file: checksum of the mesh geometry, save and validated load.
//
// Layout (little-endian uint32 unless stated): magic, version, checksum, node count N, N node records of
// 8 bytes, leaf geometry count M, M triangle indices. The loader reads into temporaries, checks the length,
// the tree structure, depths and every leaf against the mesh, and commits only a file that passes, so a
// refused file leaves the tree as constructed.
#include "geometry/KDTree.h"

#include "geometry/RayMesh.h"
#include "geometry/TreeExcep.h"
#include "geometry/TreeUtils.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"

#include <cmath>
#include <istream>
#include <new>
#include <ostream>
#include <zlib.h>

namespace qz
{

namespace
{

const uint32_t TREE_CACHE_MAGIC_NUMBER = 0xE727B363u;
const uint32_t TREE_CACHE_VERSION = 1;

// Reads exactly n bytes or throws.
void readBytes(std::istream& stream, void* dst, size_t n)
{
	stream.read(static_cast<char*>(dst), (std::streamsize)n);
	if(!stream || (size_t)stream.gcount() != n)
		throw TreeExcep("Cached tree file is truncated.");
}

uint32_t readUInt32(std::istream& stream)
{
	unsigned char b[4];
	readBytes(stream, b, 4);
	return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

void writeUInt32(std::ostream& stream, uint32_t x)
{
	const unsigned char b[4] = {(unsigned char)x, (unsigned char)(x >> 8), (unsigned char)(x >> 16),
	                            (unsigned char)(x >> 24)};
	stream.write(reinterpret_cast<const char*>(b), 4);
}

// Bytes left in the stream, or -1 when the stream cannot tell.
long long bytesRemaining(std::istream& stream)
{
	const std::streampos here = stream.tellg();
	if(here == std::streampos(-1))
		return -1;
	stream.seekg(0, std::ios::end);
	const std::streampos end = stream.tellg();
	stream.seekg(here);
	if(end == std::streampos(-1) || !stream)
	{
		stream.clear();
		stream.seekg(here);
		return -1;
	}
	return (long long)(end - here);
}

// Reads count records of T in bounded chunks, so that a bogus count on an unseekable stream allocates only
// as much as the stream really delivers.
template <class T, class Container>
void readRecords(std::istream& stream, Container& out, size_t count)
{
	const size_t chunk = 1 << 16;
	size_t done = 0;
	while(done < count)
	{
		const size_t n = std::min(chunk, count - done);
		out.resize(done + n);
		readBytes(stream, reinterpret_cast<char*>(out.data() + done), n * sizeof(T));
		done += n;
	}
}

} // namespace

uint32_t KDTree::checksum()
{
	if(checksum_valid)
		return cached_checksum;

	// 36 bytes per triangle: the three vertex positions as little-endian floats; crc32 over chunks with
	// size_t arithmetic, which gives the same value as one call over the whole buffer.
	const unsigned int num_tris = numTris();
	const unsigned int tris_per_chunk = 1 << 16;
	std::vector<float> buffer((size_t)std::min(num_tris, tris_per_chunk) * 9);
	uLong crc = crc32(0L, Z_NULL, 0);
	for(unsigned int start = 0; start < num_tris; start += tris_per_chunk)
	{
		const unsigned int n = std::min(tris_per_chunk, num_tris - start);
		for(unsigned int i = 0; i < n; ++i)
			for(unsigned int v = 0; v < 3; ++v)
			{
				const Vec3<float>& p = triVertPos(start + i, v);
				buffer[(size_t)i * 9 + v * 3 + 0] = p.x;
				buffer[(size_t)i * 9 + v * 3 + 1] = p.y;
				buffer[(size_t)i * 9 + v * 3 + 2] = p.z;
			}
		crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), (uInt)((size_t)n * 36));
	}
	cached_checksum = (uint32_t)crc;
	checksum_valid = true;
	return cached_checksum;
}

void KDTree::saveTree(std::ostream& stream)
{
	writeUInt32(stream, TREE_CACHE_MAGIC_NUMBER);
	writeUInt32(stream, TREE_CACHE_VERSION);
	writeUInt32(stream, checksum());
	writeUInt32(stream, (uint32_t)nodes.size());
	stream.write(reinterpret_cast<const char*>(nodes.data()), (std::streamsize)(nodes.size() * sizeof(KDTreeNode)));
	writeUInt32(stream, (uint32_t)leafgeom.size());
	stream.write(reinterpret_cast<const char*>(leafgeom.data()),
	             (std::streamsize)((size_t)leafgeom.size() * sizeof(uint32_t)));
}

void KDTree::buildFromStream(std::istream& stream, PrintOutput& print_output, bool verbose)
{
	const unsigned int num_tris = numTris();
	if(num_tris == 0)
		throw TreeExcep("Error, tried to build tree with zero triangles.");
	try
	{
		if(verbose)
			print_output.print("\tLoading kd-tree from cache...");

		if(readUInt32(stream) != TREE_CACHE_MAGIC_NUMBER)
			throw TreeExcep("Invalid file magic number.");
		if(readUInt32(stream) != TREE_CACHE_VERSION)
			throw TreeExcep("Cached tree file is wrong version.");
		if(readUInt32(stream) != checksum())
			throw TreeExcep("Checksum mismatch");

		// Node array.
		const uint32_t N = readUInt32(stream);
		if(N < 2 || N >= MAX_NUM_NODES)
			throw TreeExcep("Cached tree file has an invalid node count (" + toString(N) + ").");
		const long long remaining = bytesRemaining(stream);
		if(remaining >= 0 && (unsigned long long)remaining < 8ull * N + 4)
			throw TreeExcep("Cached tree file is truncated.");
		std::vector<KDTreeNode> new_nodes;
		readRecords<KDTreeNode>(stream, new_nodes, N);

		// Leaf geometry; the file must end right after it.
		const uint32_t M = readUInt32(stream);
		if(remaining >= 0 && (unsigned long long)remaining != 8ull * N + 4 + 4ull * M)
			throw TreeExcep("Cached tree file has the wrong length.");
		qz::Vector<uint32_t, 8> new_leafgeom;
		readRecords<uint32_t>(stream, new_leafgeom, M);
		if(stream.peek() != std::char_traits<char>::eof())
			throw TreeExcep("Cached tree file has the wrong length.");

		// Structure: node 0 is the empty leaf; from the root, a pre-order tree within the depth limits whose
		// leaves lie inside the leaf geometry.
		if(new_nodes[0].a != 0 || new_nodes[0].b != 0)
			throw TreeExcep("Cached tree file has an invalid node 0.");
		std::vector<bool> reached(N, false);
		std::vector<std::pair<uint32_t, uint32_t>> todo; // (node, depth)
		todo.push_back(std::make_pair(1u, 0u));
		reached[1] = true;
		while(!todo.empty())
		{
			const uint32_t i = todo.back().first;
			const uint32_t depth = todo.back().second;
			todo.pop_back();
			const KDTreeNode& n = new_nodes[i];
			if(n.isLeaf())
			{
				if(depth > MAX_DEPTH)
					throw TreeExcep("Cached tree file exceeds the maximum tree depth.");
				if((uint64_t)n.leafStart() + n.numLeafTris() > M)
					throw TreeExcep("Cached tree file has a leaf outside the leaf geometry (node " + toString(i) +
					                ").");
				continue;
			}
			if(depth + 1 > MAX_DEPTH)
				throw TreeExcep("Cached tree file exceeds the maximum tree depth.");
			if(n.splitAxis() > 2)
				throw TreeExcep("Cached tree file has an invalid split axis (node " + toString(i) + ").");
			if(!std::isfinite(n.splitVal()))
				throw TreeExcep("Cached tree file has an invalid split position (node " + toString(i) + ").");
			const uint32_t right = n.rightChild();
			if(i + 1 >= N || (right != 0 && !(right > i + 1 && right < N)))
				throw TreeExcep("Cached tree file has an invalid child index (node " + toString(i) + ").");
			if(reached[i + 1] || (right != 0 && reached[right]))
				throw TreeExcep("Cached tree file has a node reached twice (node " + toString(i) + ").");
			reached[i + 1] = true;
			todo.push_back(std::make_pair(i + 1, depth + 1));
			if(right != 0)
			{
				reached[right] = true;
				todo.push_back(std::make_pair(right, depth + 1));
			}
		}
		for(uint32_t j = 0; j < M; ++j)
			if(new_leafgeom[j] >= num_tris)
				throw TreeExcep("Cached tree file has an invalid triangle index (" + toString(new_leafgeom[j]) + ").");

		// Commit: everything that can fail happens before the tree changes.
		AABBox new_root;
		TreeUtils::buildRootAABB(*mesh, new_root, print_output, false);
		try
		{
			buildIntersectTris();
		}
		catch(std::bad_alloc&)
		{
			throw TreeExcep("Memory allocation failed while building kd-tree");
		}
		root_aabb = new_root;
		nodes.swap(new_nodes);
		leafgeom = std::move(new_leafgeom);

		if(verbose)
		{
			print_output.print("\tintersect_tris mem usage: " +
			                   getNiceByteSize((unsigned long long)num_tris * sizeof(MollerTrumboreTri)));
			print_output.print("\tcalcing root AABB.");
			print_output.print("\tAABB: (" + floatToString(root_aabb.min.x) + ", " + floatToString(root_aabb.min.y) +
			                   ", " + floatToString(root_aabb.min.z) + "), " + "(" + floatToString(root_aabb.max.x) +
			                   ", " + floatToString(root_aabb.max.y) + ", " + floatToString(root_aabb.max.z) + ")");
			print_output.print("\tmax tree depth: " + toString(calcMaxDepth()));
			print_output.print("\ttotal nodes used: " + toString(N) + " (" + getNiceByteSize(8ull * N) + ")");
			print_output.print("\ttotal leafgeom size: " + toString(M) + " (" + getNiceByteSize(4ull * M) + ")");
			print_output.print("\tTotal tree mem usage: " + getNiceByteSize(4ull * M + 8ull * N + 36ull * num_tris));
		}
		postBuild();
	}
	catch(std::bad_alloc&)
	{
		throw TreeExcep("Memory allocation failed while loading kd-tree from disk");
	}
}

} // namespace qz
