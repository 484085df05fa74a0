#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A private folder for one test's files, removed with everything in it at the end.
class TempDir
{
public:
	TempDir()
	{
		std::string templ = (std::filesystem::temp_directory_path() / "tavrin_test_XXXXXX").string();
		if(mkdtemp(templ.data()))
			path = templ;
	}
	~TempDir()
	{
		if(!path.empty())
		{
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
		}
	}
	TempDir(const TempDir&) = delete;
	TempDir& operator=(const TempDir&) = delete;

	std::string path; // Empty when the folder could not be made.
};
