#include "network/ClientProxy.h"

#include "graphics/MasterBuffer.h"
#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "network/FramePlausibility.h"
#include "network/ProxyState.h"
#include "network/RenderProtocol.h"
#include "network/TSBuffers.h"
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
#include <cerrno>
#include <cstdio>
#include <limits>
#include <new>
#include <sys/stat.h>

namespace
{

const double NEVER = std::numeric_limits<double>::infinity();

// The packed scene is read and sent in pieces of this size.
const size_t SCENE_PIECE_BYTES = 64 * 1024;

// Ends the serve loop when the proxy stops without waiting for a final frame.
class StopImmediately
{
};

} // namespace

// The abort callback of every socket operation of a proxy. It empties the inbox; before the render
// phase a kill aborts the operation at once. In the render phase kills are kept for the serve loop,
// so that a frame in flight is read to its end, and the first one starts the stop's deadline, which
// nothing that arrives renews. An operation is also aborted when its deadline (the handshake's, or
// the stall time-out that every MIN_PROGRESS_BYTES moved renew), the deadline of the frame that holds a
// receive buffer or the stop's has passed, or when the listener drops the connection.
class ProxyAbortCallback final : public SocketShouldAbortCallback, public FractionListener
{
public:
	// Progress that renews the stall time-out: a trickle of bytes does not hold a connection.
	static constexpr double MIN_PROGRESS_BYTES = 64 * 1024;

	ProxyAbortCallback(ThreadSafeQueue<ThreadMessage*>& inbox_, const ClientProxyRenderInfo& info_, ProxyState* state_)
	    : inbox(inbox_)
	    , info(info_)
	    , state(state_)
	    , defer_kill(false)
	    , kill_taken(false)
	    , sending(false)
	    , deadline(NEVER)
	    , frame_deadline(NEVER)
	    , frame_time_s(0)
	    , stop_deadline(NEVER)
	    , transfer_bytes(0)
	    , renewed_at(0)
	{
	}

	bool shouldAbort() override
	{
		takeMessages();
		if(kill_taken && !defer_kill)
			return true;
		return dropped() || timedOut();
	}

	// A piece of the current transfer moved: enough of it starts the stall time-out again.
	void setFraction(float fraction) override
	{
		if(fraction < renewed_at)
			renewed_at = 0; // a new piece of a transfer read in pieces
		if(fraction >= 1.f || (fraction - renewed_at) * transfer_bytes >= MIN_PROGRESS_BYTES)
		{
			renewed_at = fraction >= 1.f ? 0.f : fraction;
			deadline = getCurTimeRealSec() + info.stall_timeout_s;
		}
	}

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
	// A receive buffer is held from now for at most a whole frame's time of a frame of the bytes.
	void beginFrame(uint64_t bytes)
	{
		frame_time_s = RenderProtocol::wholeFrameSeconds(bytes, info.frame_time_margin_s, info.min_frame_rate);
		frame_deadline = getCurTimeRealSec() + frame_time_s;
	}
	void endFrame() { frame_deadline = NEVER; }
	double frameTime() const { return frame_time_s; }
	// The stall time-out of a transfer of bytes to the slave (sending) or from it.
	void beginTransfer(uint64_t bytes, bool sending_ = false)
	{
		sending = sending_;
		transfer_bytes = (double)bytes;
		renewed_at = 0;
		deadline = getCurTimeRealSec() + info.stall_timeout_s;
	}
	bool stalledSending() const { return sending; }
	bool stopping() const { return stop_deadline != NEVER; }
	bool timedOut() const { return getCurTimeRealSec() > std::min({deadline, frame_deadline, stop_deadline}); }
	bool stopTimedOut() const { return getCurTimeRealSec() > stop_deadline; }
	bool frameTimedOut() const { return getCurTimeRealSec() > frame_deadline; }
	bool dropped() const { return state && state->drop; }

private:
	void takeMessages()
	{
		Lock lock(inbox.getMutex());
		while(!inbox.unlockedEmpty())
		{
			ThreadMessage* msg = nullptr;
			inbox.unlockedDequeue(msg);
			if(dynamic_cast<KillThreadMessage*>(msg))
			{
				kill_taken = true;
				if(defer_kill && stop_deadline == NEVER)
					stop_deadline = getCurTimeRealSec() + info.final_frame_wait_s;
			}
			delete msg;
		}
	}

	ThreadSafeQueue<ThreadMessage*>& inbox;
	const ClientProxyRenderInfo& info;
	ProxyState* state;
	bool defer_kill;
	bool kill_taken;
	bool sending;          // the stall deadline is that of a transfer to the slave
	double deadline;       // of the current operation
	double frame_deadline; // of the frame that holds a receive buffer
	double frame_time_s;   // its whole-frame time
	double stop_deadline;  // of everything, from the first stop of the render phase
	double transfer_bytes;
	float renewed_at; // fraction of the current transfer at the last renewal
};

namespace
{

// Gives a shared receive buffer back on every way out.
class BufferHold
{
public:
	BufferHold(TSBuffers& buffers_, std::vector<Image>& buffer_)
	    : buffers(buffers_)
	    , buffer(buffer_)
	{
	}
	~BufferHold() { buffers.release(buffer); }
	BufferHold(const BufferHold&) = delete;
	BufferHold& operator=(const BufferHold&) = delete;

private:
	TSBuffers& buffers;
	std::vector<Image>& buffer;
};

} // namespace

ClientProxy::ClientProxy(MySocket* socket_, const std::string& scenefilepath_, unsigned int scene_id_,
                         TSBuffers& buffers_, unsigned int seed_, MasterBuffer& film_, PrintOutput& print_output_,
                         const ClientProxyRenderInfo& render_info_, bool wait_for_final_frames_,
                         ThreadMessageSink* sink_, std::shared_ptr<ProxyState> state_)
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
    , state(std::move(state_))
    , rate_period_start(0)
{
}

ClientProxy::~ClientProxy()
{
	if(state)
		state->ended = true;
}

void ClientProxy::run()
{
	key = socket->getOtherEndIPAddress().toString() + ":" + intToString(socket->getOtherEndPort());
	ProxyAbortCallback abort(*inbox, render_info, state.get());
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
			sendPackedScene(abort);

		serve(abort);
	}
	catch(const AbortedMySocketExcep& e)
	{
		if(abort.dropped())
			print_output.print("ClientProxy: dropped to make room for another slave: no frame sent yet.");
		else if(abort.stopTimedOut())
			print_output.print(wait_for_final_frames ? "Final frame not received in time."
			                                         : "Frame not received in time after the stop.");
		else if(abort.frameTimedOut())
			print_output.print("ClientProxy: MySocketExcep: Timed out: the slave's frame took longer than " +
			                   doubleToString(abort.frameTime(), 1) + " s.");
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
	if(state)
		state->awaiting_first_frame = false;
	print_output.print("Dropping connection to slave.");
	sink->handleMessage(new ClientDisconnectedMessage(key));
}

void ClientProxy::sendPackedScene(ProxyAbortCallback& abort)
{
	// Streamed from the file in pieces: the proxies hold no copy of the scene each.
	const std::unique_ptr<FILE, int (*)(FILE*)> file(FileUtils::openFile(scenefilepath, "rb"), &fclose);
	if(!file)
		throw FileUtils::FileUtilsExcep("could not open '" + scenefilepath + "' for reading" +
		                                (errno == EINVAL ? ": it is not a regular file." : "."));
	struct stat st;
	if(fstat(fileno(file.get()), &st) != 0)
		throw FileUtils::FileUtilsExcep("Could not read '" + scenefilepath + "'.");
	const uint64_t byte_count = (uint64_t)st.st_size;
	print_output.print("Sending packed scene '" + scenefilepath + "' to slave (" + toString(byte_count) + " B)...");
	abort.beginTransfer(sizeof(uint64_t), true);
	socket->writeUInt64(byte_count, &abort);
	std::vector<unsigned char> piece((size_t)std::min<uint64_t>(byte_count, SCENE_PIECE_BYTES));
	for(uint64_t sent = 0; sent < byte_count;)
	{
		const size_t n = (size_t)std::min<uint64_t>(byte_count - sent, piece.size());
		if(std::fread(piece.data(), 1, n, file.get()) != n)
			throw FileUtils::FileUtilsExcep("Could not read '" + scenefilepath + "'.");
		abort.beginTransfer(n, true); // a whole piece moved renews the stall time-out
		socket->write(piece.data(), n, &abort, &abort);
		sent += n;
	}
}

void ClientProxy::serve(ProxyAbortCallback& abort)
{
	rate_period_start = getCurTimeRealSec();
	FramePlausibility plausibility(rate_period_start);
	// The slave loads and builds the scene before its first frame.
	double frame_due = rate_period_start + render_info.first_frame_wait_s;
	double frame_wait = render_info.first_frame_wait_s;
	if(state)
		state->awaiting_first_frame = true;
	abort.deferKills(); // from here on a frame in flight is read whole; a stop is handled below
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
			abort.beginTransfer(sizeof(int32_t), true);
			socket->writeInt32(RenderProtocol::CODE_FINAL_FRAME, &abort);
		}
		if(abort.stopTimedOut() || abort.dropped())
			throw AbortedMySocketExcep();
		if(!abort.stopping() && getCurTimeRealSec() > frame_due)
			throw MySocketExcep("Timed out: the slave sent no frame for " + doubleToString(frame_wait, 1) + " s.");

		if(!socket->readable(0.5))
			continue;

		abort.beginTransfer(sizeof(int32_t));
		const int code = socket->readInt32(&abort);
		if(code == RenderProtocol::CODE_KEEP_ALIVE)
			print_output.print("Received keep-alive from " + key + " :");
		else if(code == RenderProtocol::CODE_FRAME)
		{
			if(state)
				state->awaiting_first_frame = false;
			receiveFrame(abort, plausibility);
			// Counted from the frame's end: its wait for a receive buffer is no time without a frame.
			frame_due = getCurTimeRealSec() + render_info.frame_gap_limit_s;
			frame_wait = render_info.frame_gap_limit_s;
		}
		else
			throw MySocketExcep("Unknown render protocol message type.");
	}
}

void ClientProxy::receiveFrame(ProxyAbortCallback& abort, FramePlausibility& plausibility)
{
	const double frame_start = getCurTimeRealSec();
	abort.beginTransfer(RenderProtocol::FRAME_HEADER_BYTES);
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

	bool merged = false;
	double frame_luminance = 0;
	if(!matches)
	{
		abort.beginTransfer(RenderProtocol::DISCARD_CHUNK_BYTES);
		RenderProtocol::discardBytes(*socket, RenderProtocol::frameByteCount(h), &abort, &abort);
	}
	else
	{
		// One of the shared buffers, taken once the pixels arrive. The wait for the first pixels is the
		// slave's; the wait for a buffer is not: it starts no stall time-out and counts against none.
		abort.beginTransfer(1);
		while(RenderProtocol::frameByteCount(h) > 0 && !socket->readable(0.5))
			if(abort.shouldAbort())
				throw AbortedMySocketExcep();
		abort.setDeadline(NEVER);
		const double wait_start = getCurTimeRealSec();
		std::vector<Image>& frame_layers = buffers.acquire(h.layers, h.width, h.height, abort);
		const BufferHold hold(buffers, frame_layers);
		const double lock_wait = getCurTimeRealSec() - wait_start;
		abort.beginFrame(RenderProtocol::frameByteCount(h));

		// Read with no lock held: a slow or stalled slave holds up no other.
		const double transfer_start = getCurTimeRealSec();
		for(Image& image : frame_layers)
		{
			abort.beginTransfer(image.getByteSize());
			socket->readTo(image.getData(), image.getByteSize(), &abort, &abort);
		}
		abort.endFrame();
		const double transfer_time = getCurTimeRealSec() - transfer_start;

		std::string problem = plausibility.samplesProblem(h.samples, frame_start);
		for(size_t i = 0; i < frame_layers.size() && problem.empty(); ++i)
			problem = RenderProtocol::frameValuesProblem((const float*)frame_layers[i].getData(),
			                                             frame_layers[i].numPixels());
		frame_luminance = FramePlausibility::luminance(frame_layers);
		if(problem.empty())
		{
			Lock lock(film.getMutex());
			const size_t num_pixels = film.getLayers().empty() ? 0 : film.getLayers()[0].numPixels();
			problem =
			    plausibility.valuesProblem(frame_luminance, h.samples, FramePlausibility::luminance(film.getLayers()),
			                               film.getNumSamples(), num_pixels);
			if(problem.empty())
			{
				film.addImages(frame_layers, (double)h.samples);
				merged = true;
			}
		}
		print_output.print("\tFrame received. (lock wait time: " + doubleToString(lock_wait, 2) +
		                   " s, transfer time: " + doubleToString(transfer_time, 2) + " s)");
		if(!problem.empty())
			print_output.print("WARNING: Discarded received frame, as " + problem + ".");
	}
	plausibility.frameDone(merged, h.samples, frame_luminance, frame_start);

	const double now = getCurTimeRealSec();
	const float rate = (float)h.samples / (float)(now - rate_period_start);
	sink->handleMessage(new ClientConnectedMessage(key, description, rate));
	rate_period_start = now;
}
