#pragma once

#include <string>

// The exception of every scene-file reader: one message string, usually ending with the element context
// "(In element 'name', around line L, column C)"; an error in an included file then names that file.
class SceneLoaderExcep
{
public:
	explicit SceneLoaderExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

	// The same error with the file it was found in, " (In file 'path')" appended, unless a file has
	// been named already (an error in an included file names that file, not the one including it).
	SceneLoaderExcep inFile(const std::string& path) const
	{
		if(file_named)
			return *this;
		SceneLoaderExcep e(s + " (In file '" + path + "')");
		e.file_named = true;
		return e;
	}

private:
	std::string s;
	bool file_named = false;
};
