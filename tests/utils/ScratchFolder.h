/*
 * Gives a test its own folder for the object's lifetime, with helpers to name, write and read
 * files in it.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

// A private temporary folder for one test, removed with everything in it at the end.
class ScratchFolder
{
public:
	ScratchFolder()
	{
		std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin_test_XXXXXX").string();
		// mkdtemp replaces the X's in place, so tmpl then holds the real name.
		if(!mkdtemp(tmpl.data()))
			throw std::runtime_error("mkdtemp failed");
		path = tmpl;
	}
	~ScratchFolder()
	{
		// With an error code remove_all reports failure without throwing, which a destructor must
		// not do.
		std::error_code ec;
		std::filesystem::remove_all(path, ec);
	}
	ScratchFolder(const ScratchFolder&) = delete;
	ScratchFolder& operator=(const ScratchFolder&) = delete;

	std::string file(const std::string& name) const { return path + "/" + name; }

	static void write(const std::string& p, const std::string& contents)
	{
		std::ofstream f(p, std::ios::binary);
		f << contents;
	}
	static std::string read(const std::string& p)
	{
		std::ifstream f(p, std::ios::binary);
		std::ostringstream s;
		s << f.rdbuf();
		return s.str();
	}

	std::string path;
};
