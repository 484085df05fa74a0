/*
 * Accepts slaves in a loop and gives each a proxy thread, until the abort callback or a socket or
 * thread error ends the loop. Each proxy shares a ProxyState with this thread: the listener reads
 * from it whether the proxy has ended or still owes its first frame, and sets its drop flag to ask
 * it to leave. Whatever ends the loop, the proxies are stopped before the closing message is
 * printed.
 */
#include "network/ListenerThread.h"

#include "network/ClientProxy.h"
#include "network/ProxyState.h"
#include "network/RenderProtocol.h"
#include "utils/MySocket.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"
#include "utils/ThreadShouldAbortCallback.h"

#include <algorithm>
#include <memory>

ListenerThread::ListenerThread(int listenport_, const std::string& scenefilepath_, unsigned int scene_id_,
                               MasterBuffer& film_, unsigned int seed_, const ClientProxyRenderInfo& render_info_,
                               bool wait_for_final_frames_, PrintOutput& print_output_, ThreadMessageSink* sink_)
    : listenport(listenport_)
    , scenefilepath(scenefilepath_)
    , scene_id(scene_id_)
    , seed(seed_)
    , buffers(render_info_.max_frames_in_flight)
    , film(film_)
    , sink(sink_)
    , print_output(print_output_)
    , wait_for_final_frames(wait_for_final_frames_)
    , render_info(render_info_)
{
}

ListenerThread::~ListenerThread()
{
	// The proxies were given references to buffers and film, so they must be finished before the
	// members go.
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
		// The accept wait watches this thread's inbox through the callback, which is how a kill
		// interrupts it.
		ThreadShouldAbortCallback abort(inbox);
		while(true)
		{
			auto connection = std::make_unique<MySocket>();
			listener.acceptConnection(*connection, &abort);
			const std::string peer =
			    connection->getOtherEndIPAddress().toString() + ":" + intToString(connection->getOtherEndPort());
			// Room is sought after the accept, so an idle listener drops nobody and the refusal
			// can name the peer.
			if(!makeRoom())
			{
				print_output.print("Refused connection from " + peer + ": already serving " +
				                   toString(render_info.max_connections) + " connections, the limit.");
				continue; // closed as it goes
			}
			print_output.print("Network slave connected from " + peer);
			// Refused connections use up no number, so the first slave served gets the seed for 1,
			// the next for 2.
			++num_accepted;
			// Shared ownership lets the state outlive whichever side lets go of it first.
			auto state = std::make_shared<ProxyState>();
			states.push_back(state);
			// release() gives up this thread's ownership of the socket as it is passed to the
			// proxy.
			proxies.addThread(new ClientProxy(connection.release(), scenefilepath, scene_id, buffers,
			                                  RenderProtocol::slaveSeed(seed, num_accepted), film, print_output,
			                                  render_info, wait_for_final_frames, sink, state));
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

// Called once per accepted connection. A true result means that a proxy may be added now; it
// reserves nothing.
bool ListenerThread::makeRoom()
{
	// Ended proxies are forgotten first, so that they neither count as serving nor get picked for
	// dropping.
	states.erase(std::remove_if(states.begin(), states.end(),
	                            [](const std::shared_ptr<ProxyState>& s) { return s->ended.load(); }),
	             states.end());
	size_t serving = 0;
	for(const auto& s : states)
		serving += s->drop ? 0 : 1;
	// Dropped proxies end within one wait; a flood of connections may not pile them up.
	if(serving < render_info.max_connections)
		return proxies.numThreads() < 2 * (size_t)render_info.max_connections;
	// States are in order of acceptance, so the first match is the oldest. With a limit of 4 and 4
	// serving, one still awaiting its first frame is told to go, and the newcomer enters if fewer
	// than 8 threads exist.
	for(const auto& s : states)
		if(s->awaiting_first_frame && !s->drop)
		{
			s->drop = true;
			return proxies.numThreads() < 2 * (size_t)render_info.max_connections;
		}
	// Every serving connection has got past its first-frame wait, so none gives way.
	return false;
}
