/*
 * Looks for masters with two UDP sockets, one bound for the replies and one for the broadcasts.
 * The reply port is settled first, because each request has to name it; a failure during this
 * set-up goes to the sink as an ErrorMessage and ends the thread. After that a single loop takes
 * timed sending, the inbox and the reply poll in turn, and a socket exception gives up only the
 * rest of that pass.
 */
#include "network/ClientDiscoveryPacketSender.h"

#include "network/DiscoveryPacketListener.h"
#include "network/MasterDiscoveredMessage.h"
#include "network/RenderProtocol.h"
#include "render/ErrorMessage.h"
#include "render/LogMessage.h"
#include "utils/Clock.h"
#include "utils/KillThreadMessage.h"
#include "utils/MyStream.h"
#include "utils/Packet.h"
#include "utils/StringUtils.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadMessageSink.h"
#include "utils/UDPSocket.h"

ClientDiscoveryPacketSender::ClientDiscoveryPacketSender(ThreadMessageSink* sink_,
                                                         const std::string& broadcast_address_,
                                                         int master_discovery_port_)
    : sink(sink_)
    , broadcast_address(broadcast_address_)
    , master_discovery_port(master_discovery_port_)
{
}

// Defined here, where UDPSocket is a complete type, since the unique_ptr members must be able to
// delete it.
ClientDiscoveryPacketSender::~ClientDiscoveryPacketSender() {}

void ClientDiscoveryPacketSender::print(const std::string& text)
{
	sink->handleMessage(new LogMessage(text + "\n"));
}

void ClientDiscoveryPacketSender::run()
{
	try
	{
		listen_socket = std::make_unique<UDPSocket>();
		listen_socket->setBlocking(false);
	}
	catch(const UDPSocketExcep& e)
	{
		print("UDPSocketExcep: " + e.what());
	}
	print("ClientDiscoveryPacketSender thread started.");
	if(!listen_socket)
	{
		sink->handleMessage(
		    new ErrorMessage("Failed to bind ClientDiscoveryPacketSender UDP listen socket to a port."));
		return;
	}

	int port = FIRST_REPLY_PORT;
	while(true)
	{
		try
		{
			listen_socket->bindToPort(Port((unsigned short)port));
			print("\tListening on port " + intToString(port));
			break;
		}
		catch(const UDPSocketExcep& e)
		{
			print("UDPSocketExcep: " + e.what());
			// Tested before the increment, so 7109 is itself tried before giving up.
			if(port == LAST_REPLY_PORT)
			{
				sink->handleMessage(
				    new ErrorMessage("Failed to bind ClientDiscoveryPacketSender UDP listen socket to a port."));
				return;
			}
			++port;
		}
	}

	IPAddress destination;
	try
	{
		destination = IPAddress(broadcast_address);
		broadcast_socket = std::make_unique<UDPSocket>();
		broadcast_socket->enableBroadcast();
	}
	catch(const UDPSocketExcep& e)
	{
		sink->handleMessage(new ErrorMessage("UDPSocketExcep: " + e.what()));
		return;
	}
	catch(const MalformedIPStringExcep&)
	{
		sink->handleMessage(new ErrorMessage("Invalid broadcast address '" + broadcast_address + "'."));
		return;
	}

	const double start = getCurTimeRealSec();
	// Far enough back that the first test gives about 0 + 10000000 >= 5 and sends without waiting.
	double last_send = -10000000.0;
	bool running = true;
	while(running)
	{
		try
		{
			if((getCurTimeRealSec() - start) - last_send >= 5.0)
			{
				Packet request;
				request.write((int)RenderProtocol::HANDSHAKE_VALUE);
				// Requests leave through the other socket, so their source port would not tell a
				// master where to reply.
				request.write(port);
				broadcast_socket->sendPacket(request, destination, Port((unsigned short)master_discovery_port));
				last_send = getCurTimeRealSec() - start;
			}

			ThreadMessage* msg = nullptr;
			// This wait of up to 0.3 s also paces the loop, as the poll below does not block.
			if(inbox->dequeueWithTimeout(0.3, msg))
			{
				if(dynamic_cast<KillThreadMessage*>(msg))
					running = false;
				delete msg;
			}

			Packet reply;
			IPAddress from, here;
			Port from_port;
			if(listen_socket->pollForPacket(reply, from, from_port, here))
			{
				int tag, master_port;
				try
				{
					reply.readTo(tag);
					reply.readTo(master_port);
				}
				catch(const MyStreamExcep&)
				{
					continue; // too short to hold both fields: dropped
				}
				// Caught at the end of this pass: a foreign packet is logged and the search goes
				// on.
				if(tag != DiscoveryPacketListener::REPLY_TAG)
					throw UDPSocketExcep("Protocol error.");
				manager->enqueueMessage(MasterDiscoveredMessage(from.toString(), master_port));
			}
		}
		catch(const UDPSocketExcep& e)
		{
			print("UDPSocketExcep: " + e.what());
		}
	}
}
