#pragma once

#include <string>
#include <vector>

// The graphical program: the main window, or the network-slave window for "-n s". Exit code 1
// after an error box when the folders cannot be found or the command line is refused.
int runTavrinGui(int argc, char** argv);

// The resources folder for an executable path: its folder's parent joined with "Resources"
// ("/a/b/MacOS/prog" gives "/a/b/Resources", "prog" gives "Resources").
std::string resourcesDirForExecutable(const std::string& exe_path);

// A command-line path made absolute against the folder the program was started in; an absolute or
// empty path is returned unchanged.
std::string absolutePathFrom(const std::string& start_dir, const std::string& path);

// The argument vector (program name first) with the file paths of the options that take them ("-o",
// "-tvio", "-uexro", "-texro", "-r" and the file values of the one-shot tools) made absolute against
// the start folder. The unnamed argument and every other value are left as they are.
std::vector<std::string> absolutePathArgs(const std::string& start_dir, std::vector<std::string> args);
