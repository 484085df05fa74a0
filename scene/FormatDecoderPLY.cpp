/*
 * Binds four PLY properties to callback ids, then lets the reader push values one by one into a
 * lambda that gathers them in PlyStreamState and forwards each finished vertex or triangle.
 * Bindings are made between reading the header and the body, and the handler is told of the
 * model's end only after the body succeeds.
 */
#include "scene/FormatDecoderPLY.h"

#include "geometry/ModelLoadingStreamHandler.h"
#include "scene/ModelFormatDecoderExcep.h"
#include "scene/PlyReader.h"

#include <cmath>
#include <memory>

namespace
{

struct FileCloser
{
	void operator()(FILE* f) const { std::fclose(f); }
};

// The working values of one file: the vertex and face being read.
struct PlyStreamState
{
	ModelLoadingStreamHandler& handler;
	float scale;
	float vertex[3] = {0, 0, 0};
	unsigned int face[3] = {0, 0, 0};
	bool non_finite = false;
};

unsigned int toIndex(double v)
{
	// Truncated toward zero; what does not fit an index becomes one the handler refuses as out of bounds.
	return (v >= 0.0 && v < 4294967296.0) ? (unsigned int)v : 0xFFFFFFFFu;
}

} // namespace

void FormatDecoderPLY::streamModel(const std::string& path, ModelLoadingStreamHandler& handler, float scale)
{
	handler.setMaxNumTexcoordSets(0);
	handler.addMaterialUsed("default");

	std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
	if(!file)
		throw ModelFormatDecoderExcep("could not open file '" + path + "' for reading.");
	PlyReader reader(file.get());
	if(!reader.readHeader())
		throw ModelFormatDecoderExcep("could not read header.");

	// The vertex ids double as slots in PlyStreamState::vertex, so they must stay 0 to 2.
	const int VERTEX_X = 0, VERTEX_Y = 1, VERTEX_Z = 2, FACE = 3;
	reader.setCallback("vertex", "x", VERTEX_X);
	reader.setCallback("vertex", "y", VERTEX_Y);
	reader.setCallback("vertex", "z", VERTEX_Z);
	reader.setCallback("face", "vertex_indices", FACE);

	PlyStreamState s{handler, scale};
	const bool ok = reader.readBody(
	    [&s](int callback, int64_t value_index, double value)
	    {
		    // As unsigned, -1 becomes huge, so one comparison drops it and indices from 3 up: a
		    // quad 0 1 2 3 yields triangle 0 1 2.
		    if(callback == FACE)
		    {
			    // Skips the list length (index -1) and every corner after the third.
			    if((uint64_t)value_index > 2)
				    return true;
			    s.face[value_index] = toIndex(value);
			    if(value_index == 2)
			    {
				    const unsigned int uvs[3] = {0, 0, 0};
				    s.handler.addTriangle(s.face, uvs, 0);
			    }
			    return true;
		    }
		    s.vertex[callback] = (float)value;
		    if(callback == VERTEX_Z)
		    {
			    // Tested after narrowing to float, so 1e39, finite as a double, is refused too.
			    if(!std::isfinite(s.vertex[0]) || !std::isfinite(s.vertex[1]) || !std::isfinite(s.vertex[2]))
			    {
				    s.non_finite = true;
				    return false;
			    }
			    s.handler.addVertex(Vec3<float>(s.vertex[0] * s.scale, s.vertex[1] * s.scale, s.vertex[2] * s.scale));
		    }
		    return true;
	    });
	// Tested before ok so that the specific message wins.
	if(s.non_finite)
		throw ModelFormatDecoderExcep("read of body failed: a vertex has a coordinate that is not a finite number.");
	if(!ok)
		throw ModelFormatDecoderExcep("read of body failed.");
	file.reset();
	handler.endOfModel();
}
