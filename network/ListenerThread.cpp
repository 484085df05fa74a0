#include "network/ListenerThread.h"

#include "network/ClientProxy.h"
#include "network/RenderProtocol.h"
#include "utils/MySocket.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"
#include "utils/ThreadShouldAbortCallback.h"

#include <memory>

ListenerThread::ListenerThread(int listenport_, const std::string& scenefilepath_, unsigned int scene_id_,
                               MasterBuffer& film_, unsigned int seed_, const ClientProxyRenderInfo& render_info_,
                               bool wait_for_final_frames_, PrintOutput& print_output_, ThreadMessageSink* sink_)
    : listenport(listenport_)
    , scenefilepath(scenefilepath_)
    , scene_id(scene_id_)
    , seed(seed_)
    , film(film_)
    , sink(sink_)
    , print_output(print_output_)
    , wait_for_final_frames(wait_for_final_frames_)
    , render_info(render_info_)
{
}

ListenerThread::~ListenerThread()
{
	proxies.killThreadsBlocking();
}

void ListenerThread::run()
{
	print_output.print("Starting Render Master Server on port " + intToString(listenport) + ".");
	uint32_t num_accepted = 0;
	try
	{
		MySocket listener;
		listener.bindAndListen(listenport);
		ThreadShouldAbortCallback abort(inbox);
		while(true)
		{
			auto connection = std::make_unique<MySocket>();
			listener.acceptConnection(*connection, &abort);
			const std::string peer =
			    connection->getOtherEndIPAddress().toString() + ":" + intToString(connection->getOtherEndPort());
			if(proxies.numThreads() >= render_info.max_connections)
			{
				print_output.print("Refused connection from " + peer + ": already serving " +
				                   toString(render_info.max_connections) + " connections, the limit.");
				continue; // closed as it goes
			}
			print_output.print("Network slave connected from " + peer);
			++num_accepted;
			proxies.addThread(new ClientProxy(connection.release(), scenefilepath, scene_id,
			                                  RenderProtocol::slaveSeed(seed, num_accepted), film, print_output,
			                                  render_info, wait_for_final_frames, sink));
		}
	}
	catch(const AbortedMySocketExcep&)
	{
	}
	catch(const MySocketExcep& e)
	{
		print_output.print(std::string("ListenerThread exception: ") + e.what());
	}
	catch(const MyThreadExcep& e)
	{
		print_output.print("ListenerThread exception: " + e.what());
	}
	proxies.killThreadsBlocking();
	print_output.print("Render Master Server terminated.");
}
