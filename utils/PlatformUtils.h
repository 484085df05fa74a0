#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The layer between the render core and the operating system for everything that is not a file
// or a socket. Keeps no state; callable from any thread. Failures throw PlatformUtilsExcep.
namespace PlatformUtils
{

class PlatformUtilsExcep
{
public:
	explicit PlatformUtilsExcep(const std::string& s_)
	    : s(s_)
	{
	}
	const std::string& what() const { return s; }

private:
	std::string s;
};

enum ProcessPriority
{
	BelowNormal_Priority = 0,
	Normal_Priority = 1
};

struct CPUInfo
{
	char vendor[13]; // 12 characters and a terminating zero
	bool mmx;
	bool sse1;
	bool sse2;
	bool sse3;
	int stepping;
	int model;
	int family;
	char proc_brand[48]; // zero-terminated by the processor
};

int getProcessID();
// The processors this process may run on (its affinity mask), which is what a container grants;
// the configured count when the mask cannot be read.
unsigned int getNumLogicalProcessors();
uint64_t getPhysicalRAMSize(); // bytes
void getCPUInfo(CPUInfo& info);
void setThisProcessPriority(ProcessPriority p); // no effect on this platform
void Sleep(int ms);
// Runs the command line through the command interpreter and returns its status.
int execute(const std::string& command);

const std::string getEnvironmentVariable(const std::string& name);
const std::string getLoggedInUserName();
const std::string getTempDirPath();
// The per-user data folder: $XDG_DATA_HOME when set to an absolute path, else $HOME/.local/share,
// else the .local/share of the user's home in the password database. Not created here.
const std::string getAPPDataDirPath();
// join(getAPPDataDirPath(), name), created with any missing parents. The first argument is unused here.
const std::string getOrCreateAppDataDirectory(const std::string& base_dir, const std::string& name);

// Shows the file or folder in the desktop's file manager, without waiting; failures are ignored.
// The path goes to the program as one argument and is never read by a shell.
void openFileBrowserWindowAtLocation(const std::string& path);
// The argument vector that openFileBrowserWindowAtLocation runs.
const std::vector<std::string> fileBrowserCommand(const std::string& path);

const std::string readRegistryKey(const std::string& key, const std::string& value); // always throws
const std::string getFullPathToCurrentExecutable();                                  // always throws
const std::string getLastErrorString();

} // namespace PlatformUtils
