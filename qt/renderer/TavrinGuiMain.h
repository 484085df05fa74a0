#pragma once

#include <string>

// The graphical program: the main window, or the network-slave window for "-n s". Exit code 1
// after an error box when the folders cannot be found or the command line is refused.
int runTavrinGui(int argc, char** argv);

// The resources folder for an executable path: its folder's parent joined with "Resources"
// ("/a/b/MacOS/prog" gives "/a/b/Resources", "prog" gives "Resources").
std::string resourcesDirForExecutable(const std::string& exe_path);

// A command-line path made absolute against the folder the program was started in; an absolute or
// empty path is returned unchanged.
std::string absolutePathFrom(const std::string& start_dir, const std::string& path);
