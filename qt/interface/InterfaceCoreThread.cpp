#include "qt/interface/InterfaceCoreThread.h"

#include "network/MainThread.h"

InterfaceCoreThread::InterfaceCoreThread(const std::string& base_dir_, const std::string& appdata_dir_,
                                         const ArgumentParser& args_, ThreadMessageSink* sink_,
                                         std::atomic<bool>* running_)
    : base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , args(args_)
    , sink(sink_)
    , running(running_)
{
}

void InterfaceCoreThread::run()
{
	{
		// The core body reads this thread's inbox; it has no manager of its own, so its end frees nothing.
		MainThread core(base_dir, appdata_dir, args, sink);
		core.set(nullptr, inbox);
		core.run();
	}
	running->store(false, std::memory_order_release);
}
