/*
 * Answers discovery requests over UDP until a kill arrives, telling each accepted requester which
 * TCP port the master renders on. One socket receives and another sends, and each may fail to open
 * without ending the thread. Every pass first waits on the inbox, which also paces the polling,
 * then takes at most one datagram, checks its two fields and replies to the sender's address at
 * the port it named.
 */
#include "network/DiscoveryPacketListener.h"

#include "network/ClientDiscoveryPacketSender.h"
#include "network/RenderProtocol.h"
#include "utils/KillThreadMessage.h"
#include "utils/MyStream.h"
#include "utils/Packet.h"
#include "utils/PrintOutput.h"
#include "utils/StringUtils.h"
#include "utils/UDPSocket.h"

DiscoveryPacketListener::DiscoveryPacketListener(int master_tcp_port_, PrintOutput& print_output_, int discovery_port_)
    : master_tcp_port(master_tcp_port_)
    , print_output(print_output_)
    , discovery_port(discovery_port_)
{
}

DiscoveryPacketListener::~DiscoveryPacketListener() {}

void DiscoveryPacketListener::run()
{
	print_output.print("Master Discovery Listener started.");
	try
	{
		listen_socket = std::make_unique<UDPSocket>();
		// Non-blocking, so that a poll without a datagram returns to the inbox wait and a kill is
		// noticed.
		listen_socket->setBlocking(false);
		listen_socket->bindToPort(Port((unsigned short)discovery_port));
	}
	catch(const UDPSocketExcep& e)
	{
		print_output.print("UDPSocketExcep: " + e.what());
		listen_socket.reset(); // an unbound socket would receive nothing meant for us
	}
	try
	{
		reply_socket = std::make_unique<UDPSocket>();
		reply_socket->enableBroadcast();
	}
	catch(const UDPSocketExcep& e)
	{
		print_output.print("UDPSocketExcep: " + e.what());
	}

	bool running = true;
	while(running)
	{
		ThreadMessage* msg = nullptr;
		if(inbox->dequeueWithTimeout(0.2, msg))
		{
			if(dynamic_cast<KillThreadMessage*>(msg))
				running = false;
			delete msg;
		}
		// Without a listening socket the loop goes on just to take the kill message.
		if(!listen_socket)
			continue;
		try
		{
			Packet request;
			IPAddress from, here;
			Port from_port;
			if(!listen_socket->pollForPacket(request, from, from_port, here))
				continue;
			int handshake, reply_port;
			try
			{
				request.readTo(handshake);
				request.readTo(reply_port);
			}
			catch(const MyStreamExcep&)
			{
				continue; // too short to hold both fields: dropped
			}
			// The exception is caught at the end of this same pass, so a wrong handshake is logged
			// and the loop continues.
			if(handshake != RenderProtocol::HANDSHAKE_VALUE)
				throw UDPSocketExcep("Protocol error.");
			if(reply_port < ClientDiscoveryPacketSender::FIRST_REPLY_PORT ||
			   reply_port > ClientDiscoveryPacketSender::LAST_REPLY_PORT)
			{
				print_output.print("Ignored discovery request from " + from.toString() + " naming reply port " +
				                   intToString(reply_port) + ".");
				continue;
			}
			// Checked after the request was read, so requests are still drained when no reply can
			// be sent.
			if(!reply_socket)
				continue;
			Packet reply;
			reply.write(REPLY_TAG);
			reply.write(master_tcp_port);
			reply_socket->sendPacket(reply, from, Port((unsigned short)(reply_port & 0xFFFF)));
		}
		catch(const UDPSocketExcep& e)
		{
			print_output.print("UDPSocketExcep: " + e.what());
		}
	}
	print_output.print("Master Discovery Listener terminated.");
}
