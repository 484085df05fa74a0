/*
 * Gives the model tests a stream handler that writes down what a decoder sends it, and a scratch
 * folder for the input files. A test writes its input with TempDir::file, streams the returned
 * path into a RecordingHandler, then compares log or the two counters.
 */
#pragma once

#include "geometry/ModelLoadingStreamHandler.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace scene_test
{

// Logs every stream call as one line of text, in order.
class RecordingHandler final : public ModelLoadingStreamHandler
{
public:
	void setMaxNumTexcoordSets(unsigned int n) override { log.push_back("sets " + std::to_string(n)); }
	void addMaterialUsed(const std::string& name) override { log.push_back("mat " + name); }
	void addVertex(const Vec3<float>& p) override
	{
		log.push_back("v " + num(p.x) + " " + num(p.y) + " " + num(p.z));
		++num_vertices;
	}
	// Adds " n " and the normal to the line, so a log shows which overload the decoder called.
	void addVertex(const Vec3<float>& p, const Vec3<float>& n) override
	{
		log.push_back("v " + num(p.x) + " " + num(p.y) + " " + num(p.z) + " n " + num(n.x) + " " + num(n.y) + " " +
		              num(n.z));
		++num_vertices;
	}
	void addUVs(const std::vector<Vec2<float>>& uvs) override
	{
		std::string s = "uvs";
		for(const Vec2<float>& uv : uvs)
			s += " " + num(uv.x) + "," + num(uv.y);
		log.push_back(s);
	}
	void addTriangle(const unsigned int* v, const unsigned int* uv, unsigned int m) override
	{
		log.push_back("tri " + std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]) + " / " +
		              std::to_string(uv[0]) + " " + std::to_string(uv[1]) + " " + std::to_string(uv[2]) + " / " +
		              std::to_string(m));
		++num_triangles;
	}
	void addUVSetExposition(const std::string& name, unsigned int index) override
	{
		log.push_back("expose " + name + " " + std::to_string(index));
	}
	void endOfModel() override { log.push_back("end"); }

	// Lines starting with prefix.
	std::vector<std::string> linesWith(const std::string& prefix) const
	{
		std::vector<std::string> out;
		for(const std::string& l : log)
			if(l.rfind(prefix, 0) == 0)
				out.push_back(l);
		return out;
	}

	// %g prints six significant digits and drops trailing zeros, so 2.0f is logged as 2 and 0.5f
	// as 0.5.
	static std::string num(float x)
	{
		char buf[32];
		std::snprintf(buf, sizeof(buf), "%g", x);
		return buf;
	}

	std::vector<std::string> log;
	size_t num_vertices = 0;
	size_t num_triangles = 0;
};

// A temporary folder removed with its files at the end of the test.
class TempDir
{
public:
	TempDir()
	{
		// mkdtemp overwrites the X characters in place, so this must be a writable array. If it
		// fails, path stays empty and the destructor removes nothing.
		char tmpl[] = "/tmp/tavrin_scene_XXXXXX";
		if(mkdtemp(tmpl))
			path = tmpl;
	}
	~TempDir()
	{
		if(!path.empty())
			std::filesystem::remove_all(path);
	}
	// Replaces a file of the same name, so a loop can reuse one name. Binary mode keeps zero bytes
	// and line endings as given.
	std::string file(const std::string& name, const std::string& bytes) const
	{
		const std::string p = path + "/" + name;
		FILE* f = std::fopen(p.c_str(), "wb");
		if(f)
		{
			std::fwrite(bytes.data(), 1, bytes.size(), f);
			std::fclose(f);
		}
		return p;
	}
	std::string path;
};

} // namespace scene_test
