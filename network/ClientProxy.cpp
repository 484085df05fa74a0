#include "network/ClientProxy.h"

#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "network/RenderProtocol.h"
#include "utils/Clock.h"
#include "utils/FileUtils.h"
#include "utils/FractionListener.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MySocket.h"
#include "utils/PrintOutput.h"
#include "utils/SocketShouldAbortCallback.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"
#include "utils/ThreadSafeQueue.h"

#include <algorithm>
#include <limits>
#include <new>

namespace
{

const double NEVER = std::numeric_limits<double>::infinity();

// Ends the serve loop when the proxy stops without waiting for a final frame.
class StopImmediately
{
};

} // namespace

// The abort callback of every socket operation of a proxy. It empties the inbox; a kill aborts the
// operation at once, except while final frames are awaited: the kill is then kept for the serve loop,
// so that a frame in flight is read to its end. An operation is also aborted when its deadline (the
// handshake's, or the stall time-out that every piece moved renews) or the final frame's deadline
// has passed.
class ProxyAbortCallback final : public SocketShouldAbortCallback, public FractionListener
{
public:
	ProxyAbortCallback(ThreadSafeQueue<ThreadMessage*>& inbox_, double stall_timeout_s_)
	    : inbox(inbox_)
	    , defer_kill(false)
	    , kill_taken(false)
	    , stall_timeout_s(stall_timeout_s_)
	    , sending(false)
	    , deadline(NEVER)
	    , final_deadline(NEVER)
	{
	}

	bool shouldAbort() override
	{
		takeMessages();
		if(kill_taken && !defer_kill)
			return true;
		return timedOut();
	}

	// A piece of a transfer moved: the stall time-out starts again.
	void setFraction(float) override { deadline = getCurTimeRealSec() + stall_timeout_s; }

	// Whether a kill arrived since the last call; empties the inbox.
	bool takeKill()
	{
		takeMessages();
		const bool kill = kill_taken;
		kill_taken = false;
		return kill;
	}

	void deferKills() { defer_kill = true; }
	void setDeadline(double t) { deadline = t; }
	// The stall time-out of a transfer to the slave (sending) or from it.
	void renewStallDeadline(bool sending_ = false)
	{
		sending = sending_;
		deadline = getCurTimeRealSec() + stall_timeout_s;
	}
	bool stalledSending() const { return sending; }
	void startFinalFrameWait(double seconds)
	{
		if(final_deadline == NEVER)
			final_deadline = getCurTimeRealSec() + seconds;
	}
	bool timedOut() const { return getCurTimeRealSec() > std::min(deadline, final_deadline); }
	bool finalFrameTimedOut() const { return getCurTimeRealSec() > final_deadline; }

private:
	void takeMessages()
	{
		Lock lock(inbox.getMutex());
		while(!inbox.unlockedEmpty())
		{
			ThreadMessage* msg = nullptr;
			inbox.unlockedDequeue(msg);
			if(dynamic_cast<KillThreadMessage*>(msg))
				kill_taken = true;
			delete msg;
		}
	}

	ThreadSafeQueue<ThreadMessage*>& inbox;
	bool defer_kill;
	bool kill_taken;
	double stall_timeout_s;
	bool sending;          // the stall deadline is that of a transfer to the slave
	double deadline;       // of the current operation
	double final_deadline; // of the final frame, once asked for
};

ClientProxy::ClientProxy(MySocket* socket_, const std::string& scenefilepath_, unsigned int scene_id_,
                         unsigned int seed_, MasterBuffer& film_, PrintOutput& print_output_,
                         const ClientProxyRenderInfo& render_info_, bool wait_for_final_frames_,
                         ThreadMessageSink* sink_)
    : socket(socket_)
    , scenefilepath(scenefilepath_)
    , scene_id(scene_id_)
    , seed(seed_)
    , film(film_)
    , sink(sink_)
    , print_output(print_output_)
    , wait_for_final_frames(wait_for_final_frames_)
    , render_info(render_info_)
    , rate_period_start(0)
    , previous_frame_start(0)
{
}

ClientProxy::~ClientProxy() {}

void ClientProxy::run()
{
	key = socket->getOtherEndIPAddress().toString() + ":" + intToString(socket->getOtherEndPort());
	ProxyAbortCallback abort(*inbox, render_info.stall_timeout_s);
	abort.setDeadline(getCurTimeRealSec() + render_info.handshake_timeout_s);
	try
	{
		RenderProtocol::masterHandshake(*socket, &abort);
		description = socket->readString(RenderProtocol::MAX_DESCRIPTION_LENGTH, &abort);
		sink->handleMessage(new ClientConnectedMessage(key, description, 0.f));

		RenderProtocol::RenderParameters params;
		params.scene_id = scene_id;
		params.seed = seed;
		{
			Lock lock(film.getMutex());
			params.width = film.getFinalWidth();
			params.height = film.getFinalHeight();
		}
		params.super_sample_factor = render_info.super_sample_factor;
		RenderProtocol::writeRenderParameters(*socket, params, &abort);

		if(socket->readInt32(&abort) == RenderProtocol::SCENE_NEEDED)
		{
			std::vector<unsigned char> bytes;
			FileUtils::readEntireFile(scenefilepath, bytes);
			print_output.print("Sending packed scene '" + scenefilepath + "' to slave (" + toString(bytes.size()) +
			                   " B)...");
			abort.renewStallDeadline(true);
			socket->writeUInt64(bytes.size(), &abort);
			socket->write(bytes.data(), bytes.size(), &abort, &abort);
		}

		serve(abort);
	}
	catch(const AbortedMySocketExcep& e)
	{
		if(abort.finalFrameTimedOut())
			print_output.print("Final frame not received in time.");
		else if(abort.timedOut())
			print_output.print(std::string("ClientProxy: MySocketExcep: Timed out: the slave ") +
			                   (abort.stalledSending() ? "read" : "sent") + " nothing for too long.");
		else
			print_output.print(std::string("ClientProxy: MySocketExcep: ") + e.what());
	}
	catch(const MySocketExcep& e)
	{
		print_output.print(std::string("ClientProxy: MySocketExcep: ") + e.what());
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		print_output.print("ClientProxy: FileUtilsExcep: " + e.what());
	}
	catch(const StopImmediately&)
	{
	}
	catch(const std::bad_alloc&)
	{
		print_output.print("ClientProxy: Memory allocation failed.");
	}
	print_output.print("Dropping connection to slave.");
	sink->handleMessage(new ClientDisconnectedMessage(key));
}

void ClientProxy::serve(ProxyAbortCallback& abort)
{
	rate_period_start = getCurTimeRealSec();
	previous_frame_start = rate_period_start;
	if(wait_for_final_frames)
		abort.deferKills(); // from here on a stop asks for a final frame
	while(true)
	{
		abort.setDeadline(NEVER);
		if(abort.takeKill())
		{
			if(!wait_for_final_frames)
			{
				print_output.print("Not waiting for last frame, stopping immediately.");
				throw StopImmediately();
			}
			print_output.print("Telling client to send last frame...");
			abort.startFinalFrameWait(render_info.final_frame_wait_s);
			abort.renewStallDeadline(true);
			socket->writeInt32(RenderProtocol::CODE_FINAL_FRAME, &abort);
		}
		if(abort.finalFrameTimedOut())
			throw AbortedMySocketExcep();

		if(!socket->readable(0.5))
			continue;

		abort.renewStallDeadline();
		const int code = socket->readInt32(&abort);
		if(code == RenderProtocol::CODE_KEEP_ALIVE)
			print_output.print("Received keep-alive from " + key + " :");
		else if(code == RenderProtocol::CODE_FRAME)
			receiveFrame(abort);
		else
			throw MySocketExcep("Unknown render protocol message type.");
	}
}

void ClientProxy::receiveFrame(ProxyAbortCallback& abort)
{
	const double frame_start = getCurTimeRealSec();
	const RenderProtocol::FrameHeader h = RenderProtocol::readFrameHeader(*socket, &abort);
	print_output.print("Receiving frame from " + key + " :");
	print_output.printStr("\tlayers: " + toString(h.layers) + ", samples: " + toString(h.samples / 1000) +
	                      "k, size: " + toString(h.width) + " x " + toString(h.height) + "\n");

	// The film's shape, compared with the header before anything is allocated or read.
	size_t film_layers;
	std::vector<std::pair<unsigned int, unsigned int>> film_sizes;
	{
		Lock lock(film.getMutex());
		film_layers = film.getLayers().size();
		for(const Image& layer : film.getLayers())
			film_sizes.emplace_back(layer.getWidth(), layer.getHeight());
	}
	if(!RenderProtocol::frameSizeAcceptable(h, film_layers))
		throw MySocketExcep("Invalid buffer width or height or num_layers.");

	bool matches = true;
	if(h.layers != film_layers)
	{
		print_output.print("WARNING: Discarded received frame, as number of buffer layers do not match.");
		matches = false;
	}
	else
	{
		for(const auto& [w, hh] : film_sizes)
		{
			if(h.width != w)
			{
				print_output.print("WARNING: Discarded received frame, as incoming buffer width " + toString(h.width) +
				                   " does not match current buffer width " + toString(w) + ".");
				matches = false;
			}
			if(h.height != hh)
			{
				print_output.print("WARNING: Discarded received frame, as incoming buffer height " +
				                   toString(h.height) + " does not match current buffer height " + toString(hh) + ".");
				matches = false;
			}
		}
	}

	if(!matches)
	{
		RenderProtocol::discardBytes(*socket, RenderProtocol::frameByteCount(h), &abort, &abort);
	}
	else
	{
		// Read with no lock held: a slow or stalled slave holds up no other.
		const double transfer_start = getCurTimeRealSec();
		frame_layers.resize((size_t)h.layers);
		for(Image& image : frame_layers)
		{
			if(image.getWidth() != h.width || image.getHeight() != h.height)
				image.resize(h.width, h.height);
			socket->readTo(image.getData(), image.getByteSize(), &abort, &abort);
		}
		const double transfer_time = getCurTimeRealSec() - transfer_start;

		std::string problem = RenderProtocol::frameSamplesProblem(h.samples, frame_start - previous_frame_start);
		for(size_t i = 0; i < frame_layers.size() && problem.empty(); ++i)
			problem = RenderProtocol::frameValuesProblem((const float*)frame_layers[i].getData(),
			                                             frame_layers[i].numPixels());
		const double merge_start = getCurTimeRealSec();
		if(problem.empty())
			film.addImages(frame_layers, (double)h.samples);
		print_output.print(
		    "\tFrame received. (lock wait time: " + doubleToString(getCurTimeRealSec() - merge_start, 2) +
		    " s, transfer time: " + doubleToString(transfer_time, 2) + " s)");
		if(!problem.empty())
			print_output.print("WARNING: Discarded received frame, as " + problem + ".");
		// Held only while a frame arrives: the master's memory grows with the frames arriving at once, not
		// with the slaves connected.
		std::vector<Image>().swap(frame_layers);
	}

	const double now = getCurTimeRealSec();
	const float rate = (float)h.samples / (float)(now - rate_period_start);
	sink->handleMessage(new ClientConnectedMessage(key, description, rate));
	rate_period_start = now;
	previous_frame_start = frame_start;
}
