/*
 * Runs the render core for a front end by handing the stored arguments, folders, inbox and sink to
 * TopLevelDriver::run. Its progress and failures go out as messages through the sink.
 */
#include "network/MainThread.h"

#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "render/TopLevelDriver.h"
#include "utils/ThreadMessageSink.h"

MainThread::MainThread(const std::string& base_dir_, const std::string& appdata_dir_, const ArgumentParser& args_,
                       ThreadMessageSink* sink_)
    : base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , args(args_)
    , sink(sink_)
{
}

MainThread::~MainThread() {}

void MainThread::run()
{
	sink->handleMessage(new LogMessage("Executing '" + args.getArgsAsString() + "'\n"));
	try
	{
		TopLevelDriver::run(args, base_dir, appdata_dir, inbox, sink);
	}
	catch(...)
	{
		// The drivers report their own failures; anything else must not end the front end's process.
		sink->handleMessage(new ErrorMessage("Unexpected error in the render core."));
	}
	// Sent after a normal return and after an exception alike, because the catch block does not
	// rethrow.
	sink->handleMessage(new LogMessage("Stopped.\n"));
}
