// The console program: sets up the folders, the log and the networking layer around one run of the
// render core's top-level driver, whose result is the exit status.
#include "console/ConsoleLoggingMessageSink.h"
#include "network/NetworkLayer.h"
#include "render/BuildSceneMessage.h"
#include "render/StartRenderingMessage.h"
#include "render/TopLevelDriver.h"
#include "utils/Clock.h"
#include "utils/ConPrint.h"
#include "utils/FileUtils.h"
#include "utils/GUIBridge.h"
#include "utils/KillThreadMessage.h"
#include "utils/Networking.h"
#include "utils/PlatformUtils.h"
#include "utils/ThreadSafeQueue.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <fstream>
#include <iostream>
#include <pthread.h>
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

// SIGINT and SIGTERM end a render the way a stop command does: the loop finishes its pass, a preprocess or
// warm-up under way ends early, the render threads are joined (and a master's final slave frames come in),
// then every picture the settings ask for is saved from the final film. A second signal ends the process at
// once, a final save in progress included.
// The signals are blocked in every thread and taken here with sigwait.
class StopSignalWatcher
{
public:
	explicit StopSignalWatcher(ThreadSafeQueue<ThreadMessage*>& queue_)
	    : queue(queue_)
	{
		sigemptyset(&signals);
		sigaddset(&signals, SIGINT);
		sigaddset(&signals, SIGTERM);
		started = pthread_create(&thread, nullptr, &StopSignalWatcher::run, this) == 0;
		// Without the watcher the signals keep their default action: the process ends at once.
		if(!started)
			pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
	}
	~StopSignalWatcher()
	{
		if(!started)
			return;
		finished = true;
		pthread_kill(thread, SIGTERM);
		pthread_join(thread, nullptr);
	}
	StopSignalWatcher(const StopSignalWatcher&) = delete;
	StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

	// Blocks the signals in the calling thread and every thread it creates from then on.
	static void blockStopSignals()
	{
		sigset_t s;
		sigemptyset(&s);
		sigaddset(&s, SIGINT);
		sigaddset(&s, SIGTERM);
		pthread_sigmask(SIG_BLOCK, &s, nullptr);
	}

private:
	static void* run(void* arg)
	{
		StopSignalWatcher& self = *static_cast<StopSignalWatcher*>(arg);
		int received = 0;
		while(true)
		{
			int sig = 0;
			if(sigwait(&self.signals, &sig) != 0 || self.finished)
				return nullptr;
			if(++received == 1)
			{
				std::cerr << "Stopping render..." << std::endl;
				self.queue.enqueue(new KillThreadMessage());
			}
			else
				exitProcessNow(1);
		}
	}

	ThreadSafeQueue<ThreadMessage*>& queue;
	sigset_t signals;
	pthread_t thread;
	bool started = false;
	std::atomic<bool> finished{false};
};

} // namespace

int main(int argc, char** argv)
{
	sigset_t sigpipe;
	sigemptyset(&sigpipe);
	sigaddset(&sigpipe, SIGPIPE);
	sigprocmask(SIG_BLOCK, &sigpipe, nullptr);
	StopSignalWatcher::blockStopSignals();

	Clock::init();
	installNetworkLayer();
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
				const StopSignalWatcher stop_signals(queue);
				ConsoleLoggingMessageSink sink(log);
				result = TopLevelDriver::run(args, base_dir, appdata_dir, &queue, &sink);
			}
			// Commands the driver never took (after "-v", "--tonemap", an early failure or a late signal).
			while(!queue.empty())
			{
				ThreadMessage* msg = nullptr;
				queue.dequeue(msg);
				delete msg;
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
