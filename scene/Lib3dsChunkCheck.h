#pragma once

#include <cstddef>

// A pass over a 3DS file's chunk tree before lib3ds reads it. lib3ds trusts what the file says: a chunk of
// length 0 makes its readers loop at one offset forever, a face naming a point the mesh lacks makes its normal
// computation read out of bounds, and counts are read without looking at the chunk's length. The pass walks
// every chunk whose payload lib3ds reads as sub-chunks and checks that every chunk is at least its 6-byte
// header long and lies within its parent, that point, texel, flag, face, smoothing, face-material and key
// lists fit in their chunks, that every face of a mesh names points the mesh has, and that no keyframe node is
// its own parent (lib3ds recurses without end inserting it). Every name lib3ds reads (of an object, material,
// map, node, instance, morph key, box map, projector or bitmap) must end within its chunk and lib3ds's buffer
// for it: a read that fails there abandons the chunks under way, and lib3ds's static trace string, two
// characters longer at each chunk it enters, then keeps them until it overflows some loads later. A vertical
// gradient holds at most three colours of each kind (lib3ds's arrays), and a file at most 8192 keyframe nodes
// and at most 16384 materials, meshes, cameras and lights together (lib3ds inserts each by searching all like it
// before it). A chunk of id 0 ends its parent's sub-chunks for lib3ds: those after it are not read, and not
// checked. Other chunks are checked for their bounds only.
class Lib3dsChunkCheck
{
public:
	// Whether lib3ds may read the file's bytes: false when any check fails.
	static bool isSound(const unsigned char* data, size_t size);
};
