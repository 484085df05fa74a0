/*
 * Exercises the Linux side of the platform helpers: timers and clocks, data folders, environment
 * look-ups, the machine description and the launch of a file browser. Tests that depend on the
 * environment change it through a scoped object, and those that need files work below a temporary
 * folder, so neither should outlast the test. Time checks use lower bounds with some slack, or
 * bounds measured around the call, because a sleep may last longer than asked. The launch is
 * checked by putting a small script named xdg-open on PATH and reading back the arguments it
 * records.
 */
#include "TempDir.h"
#include "ThrownMessage.h"

#include "utils/Clock.h"
#include "utils/CycleTimer.h"
#include "utils/FileUtils.h"
#include "utils/PlatformUtils.h"
#include "utils/Timer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace PlatformUtils;

namespace
{
// Sets or unsets an environment variable for the life of the object, then restores it.
class EnvOverride
{
public:
	// The old value is copied before the variable changes, since setenv or unsetenv may invalidate
	// the pointer from getenv.
	EnvOverride(const char* name_, const char* value)
	    : name(name_)
	{
		if(const char* old = getenv(name_))
			saved = old;
		if(value)
			setenv(name_, value, 1);
		else
			unsetenv(name_);
	}
	~EnvOverride()
	{
		if(saved)
			setenv(name.c_str(), saved->c_str(), 1);
		else
			unsetenv(name.c_str());
	}

private:
	std::string name;
	// Stays empty when the variable was not set, which differs from being set to an empty string;
	// the destructor then unsets it.
	std::optional<std::string> saved;
};

void sleepMs(int ms)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}
} // namespace

TEST(Platform, HumanReadableDuration)
{
	struct Case
	{
		int s;
		const char* want;
	};
	// Hours and minutes are left out when zero but seconds are always shown, so 3600 gives "1 h, 0
	// s". 3725 is 3600 + 2 * 60 + 5, and a negative duration reads as zero.
	const Case cases[] = {
	    {-5, "0 s"},
	    {0, "0 s"},
	    {59, "59 s"},
	    {60, "1 m, 0 s"},
	    {120, "2 m, 0 s"},
	    {3600, "1 h, 0 s"},
	    {3605, "1 h, 5 s"},
	    {3725, "1 h, 2 m, 5 s"},
	    {86399, "23 h, 59 m, 59 s"},
	};
	for(const Case& c : cases)
		EXPECT_EQ(humanReadableDuration(c.s), c.want) << c.s;
}

TEST(Platform, TimerPausesAndResumes)
{
	Timer t;
	sleepMs(30);
	t.pause();
	const double at_pause = t.getSecondsElapsed();
	EXPECT_GE(at_pause, 0.025);
	sleepMs(50);
	// Exact equality is right here: a paused timer must return a stored sum, not a new clock
	// reading.
	EXPECT_EQ(t.getSecondsElapsed(), at_pause) << "a paused timer went on";
	t.pause(); // already paused: nothing changes
	EXPECT_EQ(t.getSecondsElapsed(), at_pause);
	// Read before unpause, and read again after the timer, so this interval encloses what the
	// timer can have added, even on a busy machine.
	const auto unpaused_at = std::chrono::steady_clock::now();
	t.unpause();
	sleepMs(30);
	const double resumed = t.getSecondsElapsed();
	const double since_unpause = std::chrono::duration<double>(std::chrono::steady_clock::now() - unpaused_at).count();
	EXPECT_GE(resumed, at_pause + 0.025);
	// Only the time since the unpause is added, however long the sleep took.
	EXPECT_LE(resumed - at_pause, since_unpause + 1e-3) << "the paused time was counted";

	t.pause();
	t.reset(); // stays paused at zero
	sleepMs(20);
	EXPECT_EQ(t.getSecondsElapsed(), 0.0);
	t.unpause();
	sleepMs(20);
	EXPECT_GT(t.getSecondsElapsed(), 0.0);

	// Seconds with 5 decimals and " s".
	const std::string text = t.elapsedString();
	// The shortest form, such as "0.02000 s", has nine characters. Counting from the end, two for
	// " s" and five decimals put the point at the eighth.
	ASSERT_GE(text.size(), 9u);
	EXPECT_EQ(text.substr(text.size() - 2), " s");
	EXPECT_EQ(text[text.size() - 8], '.') << text;
}

TEST(Platform, ClockReadings)
{
	const double now = getCurTimeRealSec();
	EXPECT_NEAR(now, (double)getSecsSince1970(), 2.0);

	const std::string t = getAsciiTime();
	EXPECT_EQ(t.size(), 24u) << t;
	EXPECT_EQ(t.find('\n'), std::string::npos);

	{
		EnvOverride tz("TZ", "UTC");
		// The C library caches the time zone, so a change to TZ needs this call to take effect
		// reliably.
		tzset();
		EXPECT_EQ(getAsciiTime((time_t)0), "Thu Jan  1 00:00:00 1970");
		EXPECT_EQ(getAsciiTime((time_t)1797319509), "Tue Dec 15 07:25:09 2026");
	}
	// Must follow the block: only then has the destructor put the old TZ back.
	tzset();

	Clock::init();
	// All three start outside the ranges checked below, so a value left unset would fail. Months
	// count from 0.
	int day = 0, month = -1, year = 0;
	Clock::getCurrentDay(day, month, year);
	EXPECT_GE(day, 1);
	EXPECT_LE(day, 31);
	EXPECT_GE(month, 0);
	EXPECT_LE(month, 11);
	EXPECT_GE(year, 2024);

	const double t0 = getCurTimeRealSec();
	PlatformUtils::Sleep(20);
	EXPECT_GE(getCurTimeRealSec() - t0, 0.019);

	CycleTimer cycles;
	sleepMs(1);
	EXPECT_GT(cycles.getCyclesElapsed(), 0u);
}

TEST(Platform, AppDataFolderIsCreatedWithItsParents)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string xdg = tmp.path + "/deep/share";
	{
		EnvOverride x("XDG_DATA_HOME", xdg.c_str());
		EXPECT_EQ(getAPPDataDirPath(), xdg);
		EXPECT_FALSE(FileUtils::fileExists(xdg)) << "the look-up created the folder";

		// Three levels are missing at this point: deep, share and the application folder. The
		// first argument leaves no trace in the result.
		const std::string dir = getOrCreateAppDataDirectory("/unused", "Tavrin Renderer");
		EXPECT_EQ(dir, xdg + "/Tavrin Renderer");
		EXPECT_TRUE(FileUtils::isDirectory(dir));

		// A second call finds the folder: same folder, nothing new.
		struct stat before, after;
		ASSERT_EQ(stat(dir.c_str(), &before), 0);
		EXPECT_EQ(getOrCreateAppDataDirectory("", "Tavrin Renderer"), dir);
		ASSERT_EQ(stat(dir.c_str(), &after), 0);
		// An equal inode number shows that the folder was kept, not removed and made again.
		EXPECT_EQ(before.st_ino, after.st_ino);
		// The listing includes "." and "..", so 3 means a single real entry.
		EXPECT_EQ(FileUtils::getFilesInDir(xdg).size(), 3u);
	}
	{
		const std::string home = tmp.path + "/home";
		// A relative path in this variable is ignored, and the fallback is .local/share below
		// HOME.
		EnvOverride x("XDG_DATA_HOME", "relative/ignored");
		EnvOverride h("HOME", home.c_str());
		EXPECT_EQ(getOrCreateAppDataDirectory("", "Tavrin Renderer"), home + "/.local/share/Tavrin Renderer");
		EXPECT_TRUE(FileUtils::isDirectory(home + "/.local/share/Tavrin Renderer"));
		EXPECT_FALSE(FileUtils::fileExists("relative"));
	}
	{
		// A folder that cannot be created gives the file error as the platform exception.
		FileUtils::writeEntireFile(tmp.path + "/file", std::string("x"));
		// A regular file stands where a parent folder is needed. This fails even for a privileged
		// user, which a folder without write permission might not.
		const std::string blocked = tmp.path + "/file/share";
		EnvOverride x("XDG_DATA_HOME", blocked.c_str());
		EXPECT_EQ(thrownMessage<PlatformUtilsExcep>([&] { getOrCreateAppDataDirectory("", "Tavrin Renderer"); }),
		          "Failed to create directory '" + blocked + "': Not a directory");
	}
}

TEST(Platform, EnvironmentAndFixedAnswers)
{
	{
		EnvOverride v("TAVRIN_TEST_VARIABLE", "value 1");
		EXPECT_EQ(getEnvironmentVariable("TAVRIN_TEST_VARIABLE"), "value 1");
	}
	// The override has ended, so the variable is gone again and the look-up throws.
	EXPECT_EQ(thrownMessage<PlatformUtilsExcep>([&] { getEnvironmentVariable("TAVRIN_TEST_VARIABLE"); }),
	          "getEnvironmentVariable failed.");
	{
		EnvOverride u("USER", "someone");
		EXPECT_EQ(getLoggedInUserName(), "someone");
	}
	EXPECT_EQ(getTempDirPath(), "/tmp");
	setThisProcessPriority(BelowNormal_Priority);
	setThisProcessPriority(Normal_Priority);

	EXPECT_EQ(thrownMessage<PlatformUtilsExcep>([&] { readRegistryKey("k", "v"); }),
	          "Called readRegistryKey() not on Windows.");
	EXPECT_EQ(thrownMessage<PlatformUtilsExcep>([&] { getFullPathToCurrentExecutable(); }),
	          "getFullPathToCurrentExecutable only supported on Windows.");
	errno = ENOENT;
	EXPECT_EQ(getLastErrorString(), "[Unknown (error code=" + std::to_string(ENOENT) + "]");
}

TEST(Platform, MachineDescription)
{
	CPUInfo info;
	// Filling the struct with non-zero bytes means that strlen finds an end only where getCPUInfo
	// wrote one.
	std::memset(&info, 'x', sizeof(info));
	getCPUInfo(info);
	EXPECT_EQ(std::strlen(info.vendor), 12u);
	EXPECT_TRUE(info.sse2) << "x86-64 always has SSE2";
	EXPECT_LT(std::strlen(info.proc_brand), sizeof(info.proc_brand)) << "brand text not zero-terminated";
	EXPECT_GE(info.family, 0);
	EXPECT_LE(info.family, 15);

	EXPECT_GE(getNumLogicalProcessors(), 1u);
	EXPECT_GT(getPhysicalRAMSize(), 64ull << 20);
	EXPECT_EQ(getProcessID(), (int)getpid());
	// The result is the raw wait status, which keeps the exit code in its second byte: 3 becomes
	// 768.
	EXPECT_EQ(execute("exit 3"), 3 << 8);
}

TEST(Platform, FileBrowserCommand)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string file = tmp.path + "/a \"quoted\" $(name) `x`.png";
	FileUtils::writeEntireFile(file, std::string("x"));

	using Args = std::vector<std::string>;
	EXPECT_EQ(fileBrowserCommand(tmp.path), (Args{"xdg-open", tmp.path}));
	// For a file, the folder that holds it is opened.
	EXPECT_EQ(fileBrowserCommand(file), (Args{"xdg-open", tmp.path}));
	const std::string odd_dir = tmp.path + "/it's; rm -rf x";
	FileUtils::createDir(odd_dir);
	EXPECT_EQ(fileBrowserCommand(odd_dir), (Args{"xdg-open", odd_dir})) << "the path must stay one argument";
	// The leading "./" keeps the program from taking a folder named "-x" for an option.
	EXPECT_EQ(fileBrowserCommand("-x/f.png"), (Args{"xdg-open", "./-x"}));
	// A bare name has no folder part and stands for the current folder, while a file in the root
	// must give "/" and not an empty path.
	EXPECT_EQ(fileBrowserCommand("f.png"), (Args{"xdg-open", "."}));
	EXPECT_EQ(fileBrowserCommand("/f.png"), (Args{"xdg-open", "/"}));
}

namespace
{
// Zombie children of this process (ended but not reaped).
int countZombieChildren()
{
	int zombies = 0;
	for(const std::string& name : FileUtils::getFilesInDir("/proc"))
	{
		if(name.empty() || name[0] < '0' || name[0] > '9')
			continue;
		// /proc files report no size, so read them as a stream.
		std::ifstream in("/proc/" + name + "/stat");
		std::string stat;
		if(!std::getline(in, stat))
			continue; // ended meanwhile
		// "pid (comm) state ppid ...": comm may hold blanks, so start after its last ')'.
		const size_t close = stat.rfind(')');
		// After the bracket come a blank, the state letter, a blank and the parent id. In "12 (a
		// b) Z 7" the bracket is at 7, the state at 9 and the parent id at 11.
		if(close == std::string::npos || close + 4 > stat.size())
			continue;
		const char state = stat[close + 2];
		const int ppid = std::atoi(stat.c_str() + close + 4);
		if(state == 'Z' && ppid == getpid())
			++zombies;
	}
	return zombies;
}
} // namespace

TEST(Platform, FileBrowserRunsWithoutAShellAndIsReaped)
{
	TempDir tmp;
	ASSERT_FALSE(tmp.path.empty());
	const std::string args_file = tmp.path + "/args";
	const std::string fake = tmp.path + "/xdg-open";
	// The script writes one argument per line to a temporary name and then renames it, so the
	// awaited file appears with its full content. It calls mv by its full path because PATH holds
	// just the test folder.
	FileUtils::writeEntireFile(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + args_file + ".tmp'\n/bin/mv '" +
	                                     args_file + ".tmp' '" + args_file + "'\n");
	ASSERT_EQ(chmod(fake.c_str(), 0700), 0);

	const std::string dir = tmp.path + "/a $(touch pwned) `x`; b";
	FileUtils::createDir(dir);
	{
		EnvOverride path("PATH", tmp.path.c_str());
		// The picture does not exist; its folder is what should be opened.
		openFileBrowserWindowAtLocation(dir + "/picture.png");
	}
	const double t0 = getCurTimeRealSec();
	// The launch does not wait for the program, so the test polls for up to ten seconds.
	while(!FileUtils::fileExists(args_file) && getCurTimeRealSec() - t0 < 10.0)
		sleepMs(5);
	ASSERT_TRUE(FileUtils::fileExists(args_file)) << "the program was not run";
	std::string args;
	FileUtils::readEntireFile(args_file, args);
	// A single line equal to the folder proves that the blanks, the semicolon and the quotes
	// neither split nor changed the argument.
	EXPECT_EQ(args, dir + "\n");
	// Had a shell expanded the name, touch would have left this file in the current folder.
	EXPECT_FALSE(FileUtils::fileExists("pwned"));
	EXPECT_FALSE(FileUtils::fileExists(tmp.path + "/pwned"));

	// The child is reaped once it ends.
	int zombies = countZombieChildren();
	// Allows about two seconds for the ended child to be collected.
	for(int i = 0; i < 200 && zombies > 0; ++i)
	{
		sleepMs(10);
		zombies = countZombieChildren();
	}
	EXPECT_EQ(zombies, 0);

	// A missing program is ignored.
	EnvOverride path("PATH", tmp.path.c_str());
	// With the script deleted and PATH still limited to this folder, no xdg-open can be found; the
	// call must return without throwing.
	FileUtils::deleteFile(fake);
	openFileBrowserWindowAtLocation(dir);
}
