#include "network/ClientProxy.h"

#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "network/RenderProtocol.h"
#include "network/TSBuffers.h"
#include "utils/Clock.h"
#include "utils/FileUtils.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MySocket.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"
#include "utils/ThreadShouldAbortCallback.h"

#include <limits>
#include <new>

namespace
{

// A kill in the inbox, or the passing of the final-frame deadline, aborts a blocked socket operation.
class ProxyAbortCallback final : public SocketShouldAbortCallback
{
public:
	ProxyAbortCallback(ThreadSafeQueue<ThreadMessage*>* inbox, const double& deadline_)
	    : inbox_check(inbox)
	    , deadline(deadline_)
	{
	}

	bool shouldAbort() override { return inbox_check.shouldAbort() || getCurTimeRealSec() > deadline; }

private:
	ThreadShouldAbortCallback inbox_check;
	const double& deadline;
};

// Ends the serve loop when the proxy stops without waiting for a final frame.
class StopImmediately
{
};

// Ends the serve loop when the final frame did not come in time.
class FinalFrameTimeout
{
};

// Empties the inbox, deleting every message; true when one was a KillThreadMessage.
bool takeKill(ThreadSafeQueue<ThreadMessage*>& inbox)
{
	bool kill = false;
	Lock lock(inbox.getMutex());
	while(!inbox.unlockedEmpty())
	{
		ThreadMessage* msg = nullptr;
		inbox.unlockedDequeue(msg);
		if(dynamic_cast<KillThreadMessage*>(msg))
			kill = true;
		delete msg;
	}
	return kill;
}

} // namespace

ClientProxy::ClientProxy(MySocket* socket_, const std::string& scenefilepath_, unsigned int scene_id_,
                         TSBuffers& buffers_, unsigned int seed_, MasterBuffer& film_, PrintOutput& print_output_,
                         const ClientProxyRenderInfo& render_info_, bool wait_for_final_frames_,
                         ThreadMessageSink* sink_)
    : socket(socket_)
    , scenefilepath(scenefilepath_)
    , scene_id(scene_id_)
    , buffers(buffers_)
    , seed(seed_)
    , film(film_)
    , sink(sink_)
    , print_output(print_output_)
    , wait_for_final_frames(wait_for_final_frames_)
    , render_info(render_info_)
    , rate_period_start(0)
{
}

ClientProxy::~ClientProxy() {}

void ClientProxy::run()
{
	key = socket->getOtherEndIPAddress().toString() + ":" + intToString(socket->getOtherEndPort());
	double final_frame_deadline = std::numeric_limits<double>::infinity();
	ProxyAbortCallback abort(inbox, final_frame_deadline);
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
			RenderProtocol::writePackedScene(*socket, bytes, &abort);
		}

		serve(abort, final_frame_deadline);
	}
	catch(const AbortedMySocketExcep& e)
	{
		if(getCurTimeRealSec() > final_frame_deadline)
			print_output.print("Final frame not received in time.");
		else
			print_output.print("ClientProxy: MySocketExcep: " + e.what());
	}
	catch(const MySocketExcep& e)
	{
		print_output.print("ClientProxy: MySocketExcep: " + e.what());
	}
	catch(const FileUtils::FileUtilsExcep& e)
	{
		print_output.print("ClientProxy: FileUtilsExcep: " + e.what());
	}
	catch(const StopImmediately&)
	{
	}
	catch(const FinalFrameTimeout&)
	{
		print_output.print("Final frame not received in time.");
	}
	catch(const std::bad_alloc&)
	{
		print_output.print("ClientProxy: Memory allocation failed.");
	}
	print_output.print("Dropping connection to slave.");
	sink->handleMessage(new ClientDisconnectedMessage(key));
}

void ClientProxy::serve(SocketShouldAbortCallback& abort, double& final_frame_deadline)
{
	rate_period_start = getCurTimeRealSec();
	while(true)
	{
		if(takeKill(*inbox))
		{
			if(!wait_for_final_frames)
			{
				print_output.print("Not waiting for last frame, stopping immediately.");
				throw StopImmediately();
			}
			print_output.print("Telling client to send last frame...");
			socket->writeInt32(RenderProtocol::CODE_FINAL_FRAME, &abort);
			if(final_frame_deadline == std::numeric_limits<double>::infinity())
				final_frame_deadline = getCurTimeRealSec() + render_info.final_frame_wait_s;
		}
		if(getCurTimeRealSec() > final_frame_deadline)
			throw FinalFrameTimeout();

		if(!socket->readable(0.5))
			continue;

		const int code = socket->readInt32(&abort);
		if(code == RenderProtocol::CODE_KEEP_ALIVE)
			print_output.print("Received keep-alive from " + key + " :");
		else if(code == RenderProtocol::CODE_FRAME)
			receiveFrame(abort);
		else
			throw MySocketExcep("Unknown render protocol message type.");
	}
}

void ClientProxy::receiveFrame(SocketShouldAbortCallback& abort)
{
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
		RenderProtocol::discardBytes(*socket, RenderProtocol::frameByteCount(h), &abort);
	}
	else
	{
		const double lock_start = getCurTimeRealSec();
		Lock lock(buffers.mutex);
		const double transfer_start = getCurTimeRealSec();

		buffers.buffers.resize((size_t)h.layers);
		for(Image& image : buffers.buffers)
		{
			if(image.getWidth() != h.width || image.getHeight() != h.height)
				image.resize(h.width, h.height);
			socket->readTo(image.getData(), image.getByteSize(), &abort);
		}
		print_output.print("\tFrame received. (lock wait time: " + doubleToString(transfer_start - lock_start, 2) +
		                   " s, transfer time: " + doubleToString(getCurTimeRealSec() - transfer_start, 2) + " s)");

		bool finite = true;
		for(const Image& image : buffers.buffers)
			finite = finite && RenderProtocol::allFinite((const float*)image.getData(), image.numPixels() * 3);
		if(finite)
			film.addImages(buffers.buffers, (double)h.samples);
		else
			print_output.print("WARNING: Discarded received frame, as it holds values that are not finite.");
	}

	const double now = getCurTimeRealSec();
	const float rate = (float)h.samples / (float)(now - rate_period_start);
	sink->handleMessage(new ClientConnectedMessage(key, description, rate));
	rate_period_start = now;
}
