/*
 * Guards a command's outputs: protect records the identity of existing inputs, and check compares
 * an output with those inputs and with earlier outputs before it tries the folder. Because check
 * sees only what has been recorded so far, all inputs must be protected before the first output is
 * checked.
 */
#include "utils/OutputCheck.h"

#include "utils/FileUtils.h"
#include "utils/TempFileWrite.h"

#include <filesystem>
#include <sys/stat.h>

void OutputCheck::protect(const std::string& path, const std::string& refusal)
{
	struct stat st;
	// stat follows symbolic links, so the file a link points to is recorded.
	if(::stat(path.c_str(), &st) == 0)
		inputs.push_back(Input{st.st_dev, st.st_ino, refusal});
}

void OutputCheck::check(const std::string& kind, const std::string& path, const std::string& may_replace)
{
	const std::string refusing = "Refusing to write the " + kind + " to '" + path + "': ";
	std::error_code ec;
	// An output that does not exist yet has no inode to compare, so spellings are normalised:
	// "out/../a.png" and "a.png" give the same path.
	const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
	for(const Output& other : outputs)
		if(other.absolute_path == absolute || FileUtils::isSameFile(path, other.path))
			throw FileUtils::FileUtilsExcep(refusing + "the " + other.kind + " is written there too.");
	// Recorded before the tests below, so an output they refuse still counts in later calls.
	outputs.push_back(Output{kind, absolute, path});

	struct stat st;
	const bool exists = ::stat(path.c_str(), &st) == 0;
	if(exists)
	{
		struct stat allowed;
		// allowed is read only after its stat succeeded; the order of the conditions ensures that.
		const bool replaceable = !may_replace.empty() && ::stat(may_replace.c_str(), &allowed) == 0 &&
		                         allowed.st_dev == st.st_dev && allowed.st_ino == st.st_ino;
		for(const Input& input : inputs)
			if(!replaceable && input.device == st.st_dev && input.inode == st.st_ino)
				throw FileUtils::FileUtilsExcep(refusing + input.refusal);
		// may_replace lifts only the input test; the tests for the file type still apply.
		if(S_ISDIR(st.st_mode))
			throw FileUtils::FileUtilsExcep(refusing + "it is a folder.");
		if(!S_ISREG(st.st_mode))
			throw FileUtils::FileUtilsExcep(refusing + "it is not a regular file.");
	}

	std::string folder = FileUtils::getDirectory(path);
	// Without a folder part, "/a.png" lies in the root and "a.png" in the current folder.
	if(folder.empty())
		folder = FileUtils::isPathAbsolute(path) ? "/" : ".";
	const std::string cannot = "Cannot write the " + kind + " to '" + path + "': ";
	if(!FileUtils::fileExists(folder))
		throw FileUtils::FileUtilsExcep(cannot + "the folder '" + folder + "' does not exist.");
	if(!FileUtils::isDirectory(folder))
		throw FileUtils::FileUtilsExcep(cannot + "'" + folder + "' is not a folder.");
	// Every write creates the temporary file first: creating it now shows that the folder takes it.
	try
	{
		TempFileWrite(path).discard();
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw FileUtils::FileUtilsExcep(cannot + e.what());
	}
}
