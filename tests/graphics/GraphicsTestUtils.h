#pragma once

// Helpers shared by the graphics tests: a scratch folder and whole-file I/O.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace graphics_test
{

// A fresh folder under the system temporary folder, removed with its contents at the end.
class ScratchDir
{
public:
	ScratchDir()
	{
		std::string tmpl = (std::filesystem::temp_directory_path() / "tavrin_graphics_XXXXXX").string();
		char* made = mkdtemp(tmpl.data());
		if(!made)
			throw std::runtime_error("mkdtemp failed");
		dir = made;
	}
	~ScratchDir()
	{
		std::error_code ec;
		std::filesystem::remove_all(dir, ec);
	}
	std::string path(const std::string& name) const { return (dir / name).string(); }
	const std::filesystem::path& root() const { return dir; }

private:
	std::filesystem::path dir;
};

inline std::vector<unsigned char> readBytes(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

} // namespace graphics_test
