/*
 * Keeps the network manager informed of this node and passes its connect orders on. run alternates
 * between one exchange with the manager and a wait on the inbox. Messages are handled on this one
 * thread in both phases: waitForReportPeriod takes them during the wait, and ManagerAbortCallback
 * takes them while a socket call is in progress. Both go through handleMessage, which changes
 * running, report_now, node_type and settings for the loop to act on.
 */
#include "network/NetworkManagerClientThread.h"

#include "network/ConnectToMasterMessage.h"
#include "network/RenderProtocol.h"
#include "render/ChangeNodeTypeMessage.h"
#include "render/LogMessage.h"
#include "render/ReloadSettingsMessage.h"
#include "utils/Clock.h"
#include "utils/Exception.h"
#include "utils/KillThreadMessage.h"
#include "utils/Lock.h"
#include "utils/MySocket.h"
#include "utils/Networking.h"
#include "utils/PlatformUtils.h"
#include "utils/SocketShouldAbortCallback.h"
#include "utils/StringUtils.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadMessageSink.h"

#include <algorithm>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace
{

// These values are sent to or compared with what the manager sends, so both ends must agree on
// them.
const uint32_t MANAGER_HELLO = 0x4E4D3C57;
const uint32_t MANAGER_PROTOCOL_VERSION = 3;
const uint32_t REQUEST_PRESENCE = 22;
const uint32_t END_OF_REPORT = 100;
const uint32_t VERSION_OK = 10, VERSION_TOO_OLD = 11, VERSION_TOO_NEW = 12;
const uint32_t COMMAND_CONNECT = 60, COMMAND_NONE = 61;
const size_t MAX_MASTER_ADDRESS_LENGTH = 10000;

// The user running the process: the password database, then $USER, then "[Unknown]" (getlogin fails
// without a terminal).
std::string userName()
{
	// The strings in pw point into this buffer, so it has to live until the name has been copied
	// into the returned string.
	std::vector<char> buffer(16384);
	passwd pw;
	passwd* result = nullptr;
	// getpwuid_r also returns 0 when the user id has no entry, and then leaves result null, so
	// both are tested.
	if(getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_name &&
	   result->pw_name[0])
		return result->pw_name;
	try
	{
		const std::string user = PlatformUtils::getLoggedInUserName();
		if(!user.empty())
			return user;
	}
	catch(const PlatformUtils::PlatformUtilsExcep&)
	{
	}
	return "[Unknown]";
}

// Builds the text "<host name> - <processor> - Mem: <size>". Failures are converted to
// Tavrin::Exception, the type that run's loop catches and retries after.
std::string hostDescription()
{
	try
	{
		PlatformUtils::CPUInfo info;
		PlatformUtils::getCPUInfo(info);
		// strnlen stops at the end of the field, so a brand that fills it without a terminating
		// zero is not read past.
		const std::string brand(info.proc_brand, strnlen(info.proc_brand, sizeof(info.proc_brand)));
		return Networking::getHostName() + " - " + brand +
		       " - Mem: " + getNiceByteSize(PlatformUtils::getPhysicalRAMSize());
	}
	catch(const PlatformUtils::PlatformUtilsExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
	catch(const NetworkingExcep& e)
	{
		throw Tavrin::Exception(e.what());
	}
}

// Given to each socket read and write of an exchange, so that the inbox is still served while run
// is busy with the manager.
class ManagerAbortCallback final : public SocketShouldAbortCallback
{
public:
	ManagerAbortCallback(NetworkManagerClientThread& thread_, ThreadSafeQueue<ThreadMessage*>& inbox_)
	    : thread(thread_)
	    , inbox(inbox_)
	{
	}

	bool shouldAbort() override
	{
		bool abort = false;
		// The lock is held for the whole loop, so only the unlocked queue calls may be used here,
		// and message handlers must not go back to the inbox.
		Lock lock(inbox.getMutex());
		while(!inbox.unlockedEmpty())
		{
			ThreadMessage* msg = nullptr;
			inbox.unlockedDequeue(msg);
			// The handler stands before the || so that it runs for each message. The other way
			// round, the messages queued behind a kill would be skipped.
			abort = thread.handleMessageDuringExchange(msg) || abort;
			delete msg;
		}
		return abort;
	}

private:
	NetworkManagerClientThread& thread;
	ThreadSafeQueue<ThreadMessage*>& inbox;
};

} // namespace

NetworkManagerClientThread::NetworkManagerClientThread(const std::string& base_dir_, const std::string& appdata_dir_,
                                                       NodeType node_type_, int port_, ThreadMessageSink* sink_,
                                                       int manager_port_)
    : base_dir(base_dir_)
    , appdata_dir(appdata_dir_)
    , node_type(node_type_)
    , port(port_)
    , sink(sink_)
    , report_now(false)
    , running(true)
    , manager_port(manager_port_)
{
}

NetworkManagerClientThread::~NetworkManagerClientThread() {}

void NetworkManagerClientThread::print(const std::string& text)
{
	sink->handleMessage(new LogMessage(text + "\n"));
}

void NetworkManagerClientThread::parseMasterAddress(const std::string& address, std::string& host, int& port_out)
{
	const std::vector<std::string> pieces = split(address, ':');
	host = address;
	port_out = RenderProtocol::DEFAULT_MASTER_PORT;
	// "node5:8000" splits into two pieces and gives node5 and 8000. "a:b:c" gives three pieces and
	// stays whole as the host, with the default port.
	if(pieces.size() == 2)
	{
		host = pieces[0];
		try
		{
			port_out = stringToInt(pieces[1]);
		}
		catch(const StringUtilsExcep&)
		{
			port_out = RenderProtocol::DEFAULT_MASTER_PORT;
		}
	}
}

void NetworkManagerClientThread::run()
{
	try
	{
		node_id = NodeUID(Networking::getHostName() + ":" + intToString(PlatformUtils::getProcessID()));
	}
	catch(const NetworkingExcep& e)
	{
		print("NetworkManagerClientThread: " + e.what());
		return;
	}
	try
	{
		// A failure here ends the thread, since there are no earlier settings to go on with. A
		// later failure in reloadSettings does not.
		settings = Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(const Tavrin::Exception& e)
	{
		print("NetworkManagerClientThread: " + e.what());
		return;
	}

	double last_report = 0;
	running = true;
	while(running)
	{
		try
		{
			if(report_now || getCurTimeRealSec() - last_report > 5.0)
			{
				// With the setting off, the period still restarts and the inbox is still served,
				// so a reload that turns it on takes effect on a later pass.
				if(settings.use_network_manager)
					notifyManagerOfPresence(settings.network_manager_hostname);
				// An exception skips these two assignments, so the report stays due and is tried
				// again right after the wait in the catch block.
				report_now = false;
				last_report = getCurTimeRealSec();
			}
			waitForReportPeriod(5.0);
		}
		catch(const Tavrin::Exception& e)
		{
			if(e.what() != last_error)
			{
				print(e.what());
				last_error = e.what();
			}
			// Without this wait an unreachable manager would be tried again in a tight loop.
			waitForReportPeriod(5.0);
		}
	}
}

// Does one exchange: the whole report is written first, then the version answer, an optional
// connect order and the goodbye are read. The order and types of the calls are the wire format.
void NetworkManagerClientThread::notifyManagerOfPresence(const std::string& host)
{
	ManagerAbortCallback abort(*this, *inbox);
	try
	{
		MySocket socket(host, manager_port);
		socket.writeUInt32(MANAGER_HELLO, &abort);
		socket.writeUInt32(MANAGER_PROTOCOL_VERSION, &abort);

		uint32_t type_code, state_code;
		if(node_type == NodeType_Slave)
		{
			type_code = 40;
			state_code = 50;
		}
		else if(node_type == NodeType_Master)
		{
			type_code = 41;
			state_code = 52;
		}
		else if(node_type == NodeType_StandAlone)
		{
			type_code = 42;
			state_code = 53;
		}
		else
			throw Tavrin::Exception("invalid node_type");

		socket.writeUInt32(type_code, &abort);
		socket.writeString(node_id.toString(), &abort);
		socket.writeString(hostDescription(), &abort);
		socket.writeString(userName(), &abort);
		socket.writeUInt32(REQUEST_PRESENCE, &abort);
		socket.writeUInt32(state_code, &abort);
		// State 52 is set only for a master, so the port is an extra field that the other node
		// types do not send.
		if(state_code == 52)
			socket.writeUInt32((uint32_t)port, &abort);
		socket.writeUInt32(END_OF_REPORT, &abort);

		const uint32_t version = socket.readUInt32(&abort);
		if(version == VERSION_TOO_OLD)
			throw Tavrin::Exception("Client protocol version is too old.");
		if(version == VERSION_TOO_NEW)
			throw Tavrin::Exception("Client protocol version is too new.");
		if(version != VERSION_OK)
			throw Tavrin::Exception("Unknown version response.");

		const uint32_t command = socket.readUInt32(&abort);
		if(command == COMMAND_CONNECT)
		{
			const std::string address = socket.readString(MAX_MASTER_ADDRESS_LENGTH, &abort);
			std::string master_host;
			int master_port;
			parseMasterAddress(address, master_host, master_port);
			// The order goes out before the goodbye is checked, so a bad goodbye is reported as a
			// failure but does not take it back.
			manager->enqueueMessage(ConnectToMasterMessage(master_host, master_port));
		}
		else if(command != COMMAND_NONE)
			throw Tavrin::Exception("Invalid command from server: " + toString(command));

		if(socket.readUInt32(&abort) != END_OF_REPORT)
			throw Tavrin::Exception("Invalid goodbye.");
	}
	catch(const MySocketExcep& e)
	{
		throw Tavrin::Exception(std::string("While connecting to network manager: ") + e.what());
	}
}

void NetworkManagerClientThread::reloadSettings()
{
	try
	{
		// When parsing throws, the assignment does not happen and the previous settings stay in
		// use.
		settings = Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(const Tavrin::Exception& e)
	{
		print("NetworkManagerClientThread: " + e.what());
	}
}

bool NetworkManagerClientThread::handleMessage(ThreadMessage* msg)
{
	if(dynamic_cast<KillThreadMessage*>(msg))
	{
		running = false;
		return true;
	}
	if(const ChangeNodeTypeMessage* m = dynamic_cast<ChangeNodeTypeMessage*>(msg))
	{
		// As with the factory's cast, the number in the message must match the values of NodeType.
		node_type = (NodeType)m->node_type;
		report_now = true;
		return true;
	}
	if(dynamic_cast<ReloadSettingsMessage*>(msg))
		reloadSettings();
	return false;
}

bool NetworkManagerClientThread::handleMessageDuringExchange(ThreadMessage* msg)
{
	// The result is not used, because handleMessage also returns true for a ChangeNodeTypeMessage,
	// and that must not cut the exchange off. Only a kill does.
	handleMessage(msg);
	return dynamic_cast<KillThreadMessage*>(msg) != nullptr;
}

void NetworkManagerClientThread::waitForReportPeriod(double period_s)
{
	const double start = getCurTimeRealSec();
	while(running && getCurTimeRealSec() - start < period_s)
	{
		// Recomputed on each pass, so a message that does not end the wait does not restart the
		// period. The lower bound of 0.1 s avoids tiny timeouts: with 0.05 s left the wait may run
		// about 0.05 s over.
		const double remaining = period_s - (getCurTimeRealSec() - start);
		ThreadMessage* msg = nullptr;
		if(inbox->dequeueWithTimeout(std::max(remaining, 0.1), msg))
		{
			const bool ends_wait = handleMessage(msg);
			delete msg;
			if(ends_wait)
				return;
		}
	}
}
