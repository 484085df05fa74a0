#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// The check of a command's outputs before anything is written: an output must not replace one of the
// command's inputs or another of its outputs, must name a regular file or nothing, and must lie in a folder
// where its temporary file (TempFileWrite) can be created. Inputs are known by device and inode, so a link or
// another spelling of an input is found too. Refusals throw FileUtils::FileUtilsExcep:
// "Refusing to write the <kind> to '<path>': <reason>" when writing would destroy something,
// "Cannot write the <kind> to '<path>': <reason>" when the folder does not take the file.
class OutputCheck
{
public:
	// An input the outputs must not replace; refusal ends the message ("it is the scene file."). An input that
	// does not exist has nothing to lose and is not kept.
	void protect(const std::string& path, const std::string& refusal);

	// Checks one output, in this order: the path of an output checked before ("the <kind> is written there
	// too."), a protected input (other than may_replace, an input the output is meant to replace), a folder,
	// an existing entry that is not a regular file (a device, a FIFO, a socket), a missing folder, a folder
	// where the temporary file cannot be created (a stale temporary file is removed on the way). The output is
	// then remembered for the next checks.
	void check(const std::string& kind, const std::string& path, const std::string& may_replace = "");

private:
	struct Input
	{
		dev_t device;
		ino_t inode;
		std::string refusal;
	};
	struct Output
	{
		std::string kind;
		std::string absolute_path;
		std::string path;
	};
	std::vector<Input> inputs;
	std::vector<Output> outputs;
};
