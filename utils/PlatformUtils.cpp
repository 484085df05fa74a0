/*
 * Answers questions about the process, the machine and the user's folders through Linux and POSIX
 * calls, and starts outside programs. The application folder is found in steps:
 * getOrCreateAppDataDirectory builds on getAPPDataDirPath, which tries the environment first and
 * passwordDatabaseHome last. openFileBrowserWindowAtLocation runs the arguments chosen by
 * fileBrowserCommand and leaves the wait for the child to a detached thread.
 */
#include "utils/PlatformUtils.h"

#include "utils/FileUtils.h"

#include <cerrno>
#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace PlatformUtils
{

int getProcessID()
{
	return (int)getpid();
}

unsigned int getNumLogicalProcessors()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	// Pid 0 means the caller, so a process pinned to 4 of 16 processors gets 4. The call fails if
	// the kernel's mask does not fit in cpu_set_t; the configured count then stands in.
	if(sched_getaffinity(0, sizeof(set), &set) == 0)
	{
		const int n = CPU_COUNT(&set);
		if(n > 0)
			return (unsigned int)n;
	}
	const long n = sysconf(_SC_NPROCESSORS_CONF);
	return n > 0 ? (unsigned int)n : 1u;
}

uint64_t getPhysicalRAMSize()
{
	const long pages = sysconf(_SC_PHYS_PAGES);
	const long page_size = sysconf(_SC_PAGESIZE);
	// sysconf reports failure as -1, which the casts below would turn into a huge unsigned size.
	if(pages <= 0 || page_size <= 0)
		return 0;
	return (uint64_t)pages * (uint64_t)page_size;
}

void getCPUInfo(CPUInfo& info)
{
	unsigned int a, b, c, d;
	__cpuid(0, a, b, c, d);
	if((int)a <= 0)
		throw PlatformUtilsExcep("CPUID highest_param error.");
	// Leaf 0 returns the vendor text in the register order EBX, EDX, ECX, hence b, d, c.
	std::memcpy(info.vendor, &b, 4);
	std::memcpy(info.vendor + 4, &d, 4);
	std::memcpy(info.vendor + 8, &c, 4);
	info.vendor[12] = 0;

	__cpuid(1, a, b, c, d);
	info.mmx = (d >> 23) & 1;
	info.sse1 = (d >> 25) & 1;
	info.sse2 = (d >> 26) & 1;
	info.sse3 = c & 1;
	// Only the base fields are taken, without the extended bits: 0x000306A9 gives stepping 9,
	// model 10 and family 6.
	info.stepping = a & 0xF;
	info.model = (a >> 4) & 0xF;
	info.family = (a >> 8) & 0xF;

	__cpuid(0x80000000u, a, b, c, d);
	// The loop below reads leaves up to 0x80000004, so the highest extended leaf must be at least
	// that.
	if(a <= 0x80000003u)
		throw PlatformUtilsExcep("CPUID highest_extended_param error.");
	for(unsigned int i = 0; i < 3; ++i)
	{
		unsigned int regs[4];
		__cpuid(0x80000002u + i, regs[0], regs[1], regs[2], regs[3]);
		// Each leaf yields 16 bytes, so three of them fill the 48 bytes of proc_brand exactly.
		std::memcpy(info.proc_brand + 16 * i, regs, 16);
	}
}

void setThisProcessPriority(ProcessPriority) {}

void Sleep(int ms)
{
	timespec t;
	t.tv_sec = ms / 1000;
	// nanosleep wants less than a full second here: 1500 ms becomes 1 s and 500000000 ns. A
	// negative ms is rejected by the call, which then returns at once.
	t.tv_nsec = (long)(ms % 1000) * 1000000;
	nanosleep(&t, nullptr);
}

int execute(const std::string& command)
{
	// This is the wait status from system, not the bare exit code: a command that exits with 1
	// gives 256 on Linux.
	return system(command.c_str());
}

const std::string getEnvironmentVariable(const std::string& name)
{
	const char* value = getenv(name.c_str());
	// Only an unset variable throws; one that is set but empty returns the empty text.
	if(!value)
		throw PlatformUtilsExcep("getEnvironmentVariable failed.");
	return value;
}

const std::string getLoggedInUserName()
{
	return getEnvironmentVariable("USER");
}

const std::string getTempDirPath()
{
	return "/tmp";
}

namespace
{
// The home folder from the password database, or the empty text.
std::string passwordDatabaseHome()
{
	long size = sysconf(_SC_GETPW_R_SIZE_MAX);
	std::vector<char> buf(size > 0 ? (size_t)size : 16384);
	passwd pw;
	passwd* result = nullptr;
	// A user without an entry gives return value 0 and a null result, so both are tested. pw_dir
	// points into buf, so it must be copied out before buf is destroyed.
	if(getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) != 0 || !result || !result->pw_dir)
		return "";
	return result->pw_dir;
}
} // namespace

const std::string getAPPDataDirPath()
{
	const char* xdg = getenv("XDG_DATA_HOME");
	if(xdg && FileUtils::isPathAbsolute(xdg)) // Relative values are invalid and ignored.
		return xdg;
	const char* home_env = getenv("HOME");
	// An empty HOME counts as unset.
	std::string home = (home_env && home_env[0]) ? std::string(home_env) : passwordDatabaseHome();
	if(home.empty())
		throw PlatformUtilsExcep("Couldn't find the User's Application Support Path");
	return FileUtils::join(home, ".local/share");
}

const std::string getOrCreateAppDataDirectory(const std::string& /*base_dir*/, const std::string& name)
{
	const std::string dir = FileUtils::join(getAPPDataDirPath(), name);
	try
	{
		// The data folder itself may be missing too (a fresh account), so create the parents as well.
		if(!FileUtils::fileExists(dir))
			FileUtils::createDirsForPath(dir + FileUtils::PLATFORM_DIR_SEPARATOR);
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		throw PlatformUtilsExcep(e.what());
	}
	return dir;
}

const std::vector<std::string> fileBrowserCommand(const std::string& path)
{
	// A file manager opens folders: show the folder holding a file.
	std::string target = FileUtils::isDirectory(path) ? path : FileUtils::getDirectory(path);
	// This must come before target[0] is read below.
	if(target.empty())
		target = FileUtils::isPathAbsolute(path) ? "/" : ".";
	// A leading '-' would be read as an option.
	if(target[0] == '-')
		target = "./" + target;
	return {"xdg-open", target};
}

void openFileBrowserWindowAtLocation(const std::string& path)
{
	const std::vector<std::string> args = fileBrowserCommand(path);
	// The pointers refer to the strings in args, which must stay unchanged until the spawn has
	// returned.
	std::vector<char*> argv;
	for(const std::string& a : args)
		argv.push_back(const_cast<char*>(a.c_str()));
	argv.push_back(nullptr);

	pid_t pid;
	if(posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
		return;
	// Reap the child when it ends, without making the caller wait.
	try
	{
		// pid is captured by value because this function may return before the thread reads it.
		std::thread(
		    [pid]
		    {
			    int status;
			    while(waitpid(pid, &status, 0) < 0 && errno == EINTR)
			    {
			    }
		    })
		    .detach();
	}
	catch(const std::system_error&)
	{
	}
}

const std::string readRegistryKey(const std::string&, const std::string&)
{
	throw PlatformUtilsExcep("Called readRegistryKey() not on Windows.");
}

const std::string getFullPathToCurrentExecutable()
{
	throw PlatformUtilsExcep("getFullPathToCurrentExecutable only supported on Windows.");
}

const std::string getLastErrorString()
{
	return "[Unknown (error code=" + std::to_string(errno) + "]";
}

} // namespace PlatformUtils
