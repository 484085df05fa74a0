#include "network/ClientRenderThread.h"

#include "graphics/MasterBuffer.h"
#include "network/ConnectToMasterMessage.h"
#include "network/MasterDiscoveredMessage.h"
#include "network/NetworkClientDriver.h"
#include "network/NewMasterException.h"
#include "network/RenderProtocol.h"
#include "render/LogMessage.h"
#include "render/RenderThreadManager.h"
#include "render/TavrinDriver.h"
#include "render/TavrinDriverExcep.h"
#include "utils/Clock.h"
#include "utils/FractionListener.h"
#include "utils/InboxStopQuery.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MySocket.h"
#include "utils/Networking.h"
#include "utils/PlatformUtils.h"
#include "utils/Rect2.h"
#include "utils/SocketShouldAbortCallback.h"
#include "utils/StringUtils.h"
#include "utils/ThreadMessageSink.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace
{

const double NEVER = std::numeric_limits<double>::infinity();

// Empties the inbox: a kill aborts the blocked operation; an order to connect to another master
// raises NewMasterException, unless a kill is also waiting (the stop is never lost). An operation is
// also aborted once the time limit in force (the handshake's, or the stall time-out) has passed since
// it was started or since the last piece of a transfer moved.
class ClientRenderThread_ShouldAbortCallback final : public SocketShouldAbortCallback, public FractionListener
{
public:
	ClientRenderThread_ShouldAbortCallback(const ClientRenderThread& thread_, ThreadSafeQueue<ThreadMessage*>& inbox_)
	    : thread(thread_)
	    , inbox(inbox_)
	    , limit_s(NEVER)
	    , deadline(NEVER)
	{
	}

	bool shouldAbort() override { return killed() || timedOut(); }
	void setFraction(float) override { deadline = getCurTimeRealSec() + limit_s; }

	// Seconds from now, and from every piece moved, before an operation is aborted.
	void startLimit(double seconds)
	{
		limit_s = seconds;
		deadline = getCurTimeRealSec() + seconds;
	}
	void clearLimit() { limit_s = deadline = NEVER; }
	double limit() const { return limit_s; }
	bool timedOut() const { return getCurTimeRealSec() > deadline; }

private:
	bool killed()
	{
		bool kill = false;
		Lock lock(inbox.getMutex());
		while(!inbox.unlockedEmpty())
		{
			ThreadMessage* msg = nullptr;
			inbox.unlockedDequeue(msg);
			const std::unique_ptr<ThreadMessage> owned(msg);
			if(dynamic_cast<const KillThreadMessage*>(msg))
				kill = true;
			else if(const ConnectToMasterMessage* m = dynamic_cast<const ConnectToMasterMessage*>(msg))
			{
				if(m->host == thread.getMasterHost() && m->port == thread.getMasterPort())
					continue;
				if(kill || killWaiting())
					return true;
				throw NewMasterException(m->host, m->port);
			}
		}
		return kill;
	}

	bool killWaiting() const
	{
		for(auto it = inbox.unlockedBegin(); it != inbox.unlockedEnd(); ++it)
			if(dynamic_cast<const KillThreadMessage*>(*it))
				return true;
		return false;
	}

	const ClientRenderThread& thread;
	ThreadSafeQueue<ThreadMessage*>& inbox;
	double limit_s;
	double deadline;
};

// The abort callback of one transfer of the render phase, around the connection's own: the transfer
// also fails, with MySocketExcep(text), once no byte has moved for the time-out; every piece moved
// starts the time-out again.
class StallTimeout final : public SocketShouldAbortCallback, public FractionListener
{
public:
	StallTimeout(SocketShouldAbortCallback& inner_, double timeout_s_, const std::string& text_)
	    : inner(inner_)
	    , timeout_s(timeout_s_)
	    , text(text_)
	    , deadline(getCurTimeRealSec() + timeout_s_)
	{
	}

	bool shouldAbort() override
	{
		if(inner.shouldAbort())
			return true;
		if(getCurTimeRealSec() > deadline)
			throw MySocketExcep(text);
		return false;
	}
	void setFraction(float) override { deadline = getCurTimeRealSec() + timeout_s; }

private:
	SocketShouldAbortCallback& inner;
	double timeout_s;
	std::string text;
	double deadline;
};

// host + " - " + processor brand, or "[Unknown]".
std::string slaveDescription()
{
	try
	{
		PlatformUtils::CPUInfo info;
		PlatformUtils::getCPUInfo(info);
		return Networking::getHostName() + " - " +
		       std::string(info.proc_brand, strnlen(info.proc_brand, sizeof(info.proc_brand)));
	}
	catch(const PlatformUtils::PlatformUtilsExcep&)
	{
	}
	catch(const NetworkingExcep&)
	{
	}
	return "[Unknown]";
}

// The slave's film must fit the frames the master accepts: buffer (size + 8) x factor per side.
void checkRenderParameters(const RenderProtocol::RenderParameters& p)
{
	const uint64_t factor = p.super_sample_factor;
	const uint64_t limit = RenderProtocol::MAX_FRAME_DIMENSION;
	if(p.width < 1 || p.height < 1 || factor < 1 || ((uint64_t)p.width + 8) * factor > limit ||
	   ((uint64_t)p.height + 8) * factor > limit)
		throw TavrinDriverExcep("Invalid render parameters from master: width " + toString(p.width) + ", height " +
		                        toString(p.height) + ", super-sample factor " + toString(p.super_sample_factor) + ".");
}

} // namespace

ClientRenderThread::ClientRenderThread(const std::string& base_dir_, const std::string& appdata_dir_,
                                       const ArgumentParser& args_, ThreadMessageSink* sink_,
                                       const NetworkSceneCache::Unpacker& unpacker_)
    : base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , args(args_)
    , master_port(0)
    , sink(sink_)
    , unpacker(unpacker_)
    , reconnect_wait_s(5.0)
    , handshake_timeout_s(60.0)
    , stall_timeout_s(60.0)
    , min_frame_rate(RenderProtocol::MIN_FRAME_RATE)
    , scene_cache_bytes(NetworkSceneCache::DEFAULT_MAX_TOTAL_BYTES)
{
}

ClientRenderThread::~ClientRenderThread() {}

std::string ClientRenderThread::silentMasterText(double seconds)
{
	return "Timed out: the master sent nothing for " + doubleToString(seconds, 1) + " s.";
}

void ClientRenderThread::print(const std::string& text)
{
	sink->handleMessage(new LogMessage(text + "\n"));
}

void ClientRenderThread::run()
{
	std::set<uint32_t> failed_scene_ids;
	bool running = true;
	bool have_new_master = false;
	std::string new_host;
	int new_port = 0;
	while(running)
	{
		if(have_new_master)
		{
			master_host = new_host;
			master_port = new_port;
			have_new_master = false;
		}
		else
		{
			try
			{
				NetworkClientDriver::parseHostname(args, master_host, master_port);
			}
			catch(const ArgumentParserExcep& e)
			{
				print("Error: " + e.what());
				return;
			}
		}

		if(master_host.empty())
		{
			ThreadMessage* msg = nullptr;
			inbox->dequeue(msg);
			const std::unique_ptr<ThreadMessage> owned(msg);
			if(dynamic_cast<const KillThreadMessage*>(msg))
				running = false;
			else if(const MasterDiscoveredMessage* m = dynamic_cast<const MasterDiscoveredMessage*>(msg))
			{
				master_host = m->host;
				master_port = m->port;
			}
			else if(const ConnectToMasterMessage* m = dynamic_cast<const ConnectToMasterMessage*>(msg))
			{
				master_host = m->host;
				master_port = m->port;
			}
			if(master_host.empty() || !running)
				continue;
		}

		const ConnectionEnd end = serveConnection(failed_scene_ids, running, new_host, new_port);
		if(end == Stopped)
			return;
		if(end == NewMaster)
			have_new_master = true;
		else
		{
			master_host.clear();
			// A master named on the command line is tried again, but not at once.
			if(running && args.isArgPresent("-h"))
				have_new_master = waitBeforeReconnect(running, new_host, new_port);
		}
	}
}

bool ClientRenderThread::waitBeforeReconnect(bool& running, std::string& new_host, int& new_port)
{
	const double start = getCurTimeRealSec();
	while(running)
	{
		const double remaining = reconnect_wait_s - (getCurTimeRealSec() - start);
		if(remaining <= 0)
			return false;
		ThreadMessage* msg = nullptr;
		if(!inbox->dequeueWithTimeout(std::max(remaining, 0.05), msg))
			continue;
		const std::unique_ptr<ThreadMessage> owned(msg);
		if(dynamic_cast<const KillThreadMessage*>(msg))
			running = false;
		else if(const ConnectToMasterMessage* m = dynamic_cast<const ConnectToMasterMessage*>(msg))
		{
			new_host = m->host;
			new_port = m->port;
			return true;
		}
	}
	return false;
}

ClientRenderThread::ConnectionEnd ClientRenderThread::serveConnection(std::set<uint32_t>& failed_scene_ids,
                                                                      bool& running, std::string& new_host,
                                                                      int& new_port)
{
	uint32_t scene_id = 0;
	ClientRenderThread_ShouldAbortCallback abort(*this, *inbox);
	try
	{
		print("Attempting to connect to master at " + master_host + ":" + intToString(master_port) + "...");
		MySocket socket(master_host, master_port);
		print("Connected to master.");
		abort.startLimit(handshake_timeout_s); // the master answers each step at once

		RenderProtocol::slaveHandshake(socket, &abort);
		socket.writeString(slaveDescription(), &abort);

		const RenderProtocol::RenderParameters params = RenderProtocol::readRenderParameters(socket, &abort);
		scene_id = params.scene_id;
		print("Received render resolution: " + toString(params.width) + " x " + toString(params.height) + ".");
		print("Received super-sample factor: " + toString(params.super_sample_factor) + ".");
		checkRenderParameters(params);
		// Refused before the scene exchange: a scene that failed is not downloaded again.
		if(failed_scene_ids.count(scene_id))
			throw TavrinDriverExcep("Already failed loading this scene before, abandoning load...");

		NetworkSceneCache cache(appdata_dir, scene_cache_bytes);
		if(cache.isPresent(scene_id))
		{
			print("Scene already present on slave.");
			cache.touch(scene_id);
			socket.writeInt32(RenderProtocol::SCENE_PRESENT, &abort);
		}
		else
		{
			socket.writeInt32(RenderProtocol::SCENE_NEEDED, &abort);
			abort.startLimit(stall_timeout_s);
			const uint64_t byte_count = socket.readUInt64(&abort);
			print("Transferring packed scene from master (" + toString(byte_count) + " B)...");
			cache.receivePackedScene(socket, scene_id, byte_count, &abort, &abort);
			print("\tDone.");
			print("Saved packed scene to '" + cache.packedPath(scene_id) + "'.");
			print("Unpacking scene to '" + cache.unpackFolder(scene_id) + "'...");
			cache.unpack(scene_id, unpacker);
			print("\tDone.");
		}

		abort.clearLimit();

		TavrinDriver driver(base_dir, appdata_dir, cache.sceneFile(scene_id), true, sink);
		// The packer rewrites every reference to an entry beside the scene; no other file may be read.
		driver.refuseReferencesOutsideSceneFolder();
		ArgumentParser driver_args = args;
		driver_args.appendToOrCreateArg("--settings", "<width>" + toString(params.width) + "</width><height>" +
		                                                  toString(params.height) + "</height><super_sample_factor>" +
		                                                  toString(params.super_sample_factor) +
		                                                  "</super_sample_factor>");
		driver.init(driver_args);
		const unsigned int seed_in = params.seed;
		uint32_t seed_out = 0;
		Rect2<double> render_region;
		driver.buildScene(&seed_in, seed_out, render_region);

		const int num_threads = driver.getSettings().num_threads;
		driver.print("Starting threads... (num threads: " + intToString(num_threads) + ")");
		MasterBuffer& film = *driver.getMasterBuffer();
		{
			// Destroyed (threads stopped and joined) before the driver and its film.
			auto render_threads = std::make_unique<RenderThreadManager>();
			// A stop waiting in the inbox ends the smart path tracer's preprocess; no thread runs then, and
			// the upload loop takes the stop and sends an empty last frame.
			const InboxStopQuery stop(*inbox);
			render_threads->spawnThreads(*driver.getWorld(), (unsigned int)std::max(0, num_threads), render_region,
			                             seed_out, driver.getSettings(), film, driver, &stop);
			uploadFrames(socket, film, driver.getSettings().frame_upload_period, abort, running,
			             [&] { render_threads.reset(); });
		}
		return Stopped; // uploadFrames returns only after a kill
	}
	catch(const AbortedMySocketExcep& e)
	{
		if(!abort.timedOut())
		{
			running = false;
			return Stopped;
		}
		print("Connection Exception: " + silentMasterText(abort.limit()));
	}
	catch(const MySocketExcep& e)
	{
		print(std::string("Connection Exception: ") + e.what());
	}
	catch(const TavrinDriverExcep& e)
	{
		print("Tavrin Driver Exception: " + e.what());
		failed_scene_ids.insert(scene_id);
	}
	catch(const std::bad_alloc&)
	{
		print("Tavrin Driver Exception: Memory allocation failed.");
		failed_scene_ids.insert(scene_id);
	}
	catch(const NewMasterException& e)
	{
		print("New master specified by network manager, connection to current master terminated.");
		new_host = e.host;
		new_port = e.port;
		return NewMaster;
	}
	print("Connection to master terminated.");
	return Ended;
}

void ClientRenderThread::uploadFrames(MySocket& socket, MasterBuffer& film, double period,
                                      SocketShouldAbortCallback& abort, bool& running,
                                      const std::function<void()>& stop_rendering)
{
	double last_upload = getCurTimeRealSec();
	bool final_frame = false;
	while(running)
	{
		const double period_start = getCurTimeRealSec();
		while(getCurTimeRealSec() - period_start < period && running && !final_frame)
		{
			ThreadMessage* msg = nullptr;
			if(inbox->dequeueWithTimeout(0.5, msg))
			{
				const std::unique_ptr<ThreadMessage> owned(msg);
				if(dynamic_cast<const KillThreadMessage*>(msg))
					running = false;
				else if(const ConnectToMasterMessage* m = dynamic_cast<const ConnectToMasterMessage*>(msg))
				{
					if(m->host != master_host || m->port != master_port)
						throw NewMasterException(m->host, m->port);
				}
			}
			if(socket.readable(0))
			{
				StallTimeout stall(abort, stall_timeout_s, silentMasterText(stall_timeout_s));
				const int code = socket.readInt32(&stall);
				if(code == RenderProtocol::CODE_FINAL_FRAME)
				{
					print("Received instruction to upload final frame!");
					final_frame = true;
				}
				else if(code != RenderProtocol::CODE_KEEP_ALIVE)
					throw MySocketExcep("Unknown render protocol number.");
			}
		}
		// A render thread adds a pass's samples to the film's count only at the end of the pass, while
		// its splats reach the film all along: stopped threads have finished their passes and handed
		// over every splat.
		if(final_frame || !running)
			stop_rendering();
		uploadFrame(socket, film, abort, last_upload, final_frame);
	}
}

void ClientRenderThread::uploadFrame(MySocket& socket, MasterBuffer& film, SocketShouldAbortCallback& abort,
                                     double& last_upload, bool final_frame)
{
	RenderProtocol::FrameHeader header;
	double elapsed;
	{
		Lock lock(film.getMutex());
		const std::vector<Image>& layers = film.getLayers();
		header.layers = layers.size();
		header.width = layers.empty() ? 0 : layers[0].getWidth();
		header.height = layers.empty() ? 0 : layers[0].getHeight();
		upload_buffer.resize((size_t)RenderProtocol::frameValueCount(header));
		float* out = upload_buffer.data();
		for(const Image& layer : layers)
		{
			std::memcpy(out, layer.getData(), layer.getByteSize());
			out += layer.numPixels() * 3;
		}
		const double samples = film.getNumSamples();
		header.samples = samples > 0 ? (uint64_t)samples : 0;
		film.zeroBuffers();
		film.setNumSamples(0);
		const double now = getCurTimeRealSec();
		elapsed = now - last_upload;
		last_upload = now;
	}

	const double rate = elapsed > 0 ? (double)header.samples / elapsed : 0.0;
	print(intToString((int)std::min(rate, 2147483647.0)) + " samples / second");
	print("Uploading frame:");
	print("\tFrame size: " + getNiceByteSize(upload_buffer.size() * sizeof(float)));
	print("\tNum layers: " + toString(header.layers));
	print("\tNum Samples: " + toString(header.samples));
	print("\tWidth: " + toString(header.width));
	print("\tHeight: " + toString(header.height));
	const double start = getCurTimeRealSec();
	// The master may hold the frame back for as long as a frame of its size may hold each of its receive
	// buffers while it waits for one: that time is allowed beyond the stall time-out.
	const double patience = stall_timeout_s + RenderProtocol::wholeFrameSeconds(upload_buffer.size() * sizeof(float),
	                                                                            stall_timeout_s, min_frame_rate);
	StallTimeout stall(abort, patience,
	                   "Timed out: the master read nothing for " + doubleToString(patience, 1) + " s.");
	RenderProtocol::writeFrame(socket, header, upload_buffer.data(), &stall, &stall);
	print("\tFrame uploaded. (transfer time: " + doubleToString(getCurTimeRealSec() - start, 2) + " s)");
	if(final_frame)
	{
		print("Uploaded final frame, disconnecting.");
		throw MySocketExcep("Disconnecting.");
	}
}
