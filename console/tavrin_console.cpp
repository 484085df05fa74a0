// The console program: sets up the folders, the log and the networking layer around one run of the
// render core's top-level driver, whose result is the exit status.
#include "console/ConsoleLoggingMessageSink.h"
#include "render/BuildSceneMessage.h"
#include "render/StartRenderingMessage.h"
#include "render/TopLevelDriver.h"
#include "utils/Clock.h"
#include "utils/FileUtils.h"
#include "utils/GUIBridge.h"
#include "utils/Networking.h"
#include "utils/PlatformUtils.h"
#include "utils/ThreadSafeQueue.h"

#include <climits>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// The console has no window to show a fatal error in: the message on standard error is all.
void showNoFatalErrorMessage(const std::string&) {}

// The path of the running executable, or "" when /proc does not give it.
std::string executablePath()
{
	char buf[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
	return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

} // namespace

int main(int argc, char** argv)
{
	sigset_t sigpipe;
	sigemptyset(&sigpipe);
	sigaddset(&sigpipe, SIGPIPE);
	sigprocmask(SIG_BLOCK, &sigpipe, nullptr);

	Clock::init();
	GUIBridge::setFatalErrorHandler(showNoFatalErrorMessage);

	const std::vector<std::string> args(argv, argv + argc);
	if(args.empty())
	{
		std::cerr << "Error, argc == 0" << std::endl;
		return 1;
	}

	try
	{
		// The resources sit beside the folder of the executable itself, wherever it was started from.
		std::string exe = executablePath();
		if(exe.empty())
			exe = args[0];
		const std::string base_dir = FileUtils::getDirectory(exe) + "/../Resources/";
		const std::string appdata_dir = PlatformUtils::getOrCreateAppDataDirectory(base_dir, "Tavrin Renderer");

		const std::string log_path = FileUtils::join(appdata_dir, "log.txt");
		std::ofstream log(log_path, std::ios::out | std::ios::app);
		if(!log.good())
			std::cout << "WARNING: Failed to open log file at '" << log_path << "' for writing." << std::endl;
		log << "=============================Tavrin Started=======================================" << std::endl;
		log << getAsciiTime() << std::endl;

		Singleton<Networking>::install(std::make_unique<Networking>());

		int result;
		{
			ThreadSafeQueue<ThreadMessage*> queue;
			queue.enqueue(new BuildSceneMessage());
			queue.enqueue(new StartRenderingMessage());
			{
				ConsoleLoggingMessageSink sink(log);
				result = TopLevelDriver::run(args, base_dir, appdata_dir, &queue, &sink);

				// Commands the driver never took (after "-v", "--tonemap" or an early failure).
				while(!queue.empty())
				{
					ThreadMessage* msg = nullptr;
					queue.dequeue(msg);
					delete msg;
				}
			}
			Singleton<Networking>::destroy();
		}
		return result;
	}
	catch(const PlatformUtils::PlatformUtilsExcep& e)
	{
		std::cerr << e.what() << std::endl;
		return 1;
	}
	catch(const NetworkingExcep& e)
	{
		std::cerr << e.what() << std::endl;
		return 1;
	}
}
