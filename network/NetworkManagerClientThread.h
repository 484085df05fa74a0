#pragma once

#include "network/NodeUID.h"
#include "render/Settings.h"
#include "utils/MessageableThread.h"

#include <string>

class ThreadMessageSink;

// Reports this node to the network manager service: while the setting use_network_manager is on,
// one exchange over a new TCP connection to network_manager_hostname, port 7200, at start and every
// 5 s (at once after a ChangeNodeTypeMessage). An order to connect to a master becomes a
// ConnectToMasterMessage to every thread of the manager. A failed exchange is logged (only when its
// text differs from the previous failure's) and tried again. Inbox: KillThreadMessage,
// ChangeNodeTypeMessage, ReloadSettingsMessage; a kill also aborts an exchange in progress.
class NetworkManagerClientThread final : public MessageableThread
{
public:
	enum NodeType
	{
		NodeType_Slave = 0,
		NodeType_StandAlone = 1,
		NodeType_Master = 2
	};

	static constexpr int DEFAULT_MANAGER_PORT = 7200;

	// The manager's port is a parameter so that tests can use a free one.
	NetworkManagerClientThread(const std::string& base_dir, const std::string& appdata_dir, NodeType node_type,
	                           int port, ThreadMessageSink* sink, int manager_port = DEFAULT_MANAGER_PORT);
	~NetworkManagerClientThread() override;

	void run() override;

	// A master address from the manager: "host:port" gives both (a port that is not a number gives
	// 7777); any other form is all host, port 7777.
	static void parseMasterAddress(const std::string& address, std::string& host, int& port);

	// Called by the exchange's abort callback with the inbox locked; true on a kill.
	bool handleMessageDuringExchange(ThreadMessage* msg);

private:
	void print(const std::string& text);
	void notifyManagerOfPresence(const std::string& host);
	void waitForReportPeriod(double period_s);
	// Acts on one inbox message (not deleted here); returns whether it ends a wait at once.
	bool handleMessage(ThreadMessage* msg);
	void reloadSettings();

	std::string base_dir;
	std::string appdata_dir;
	Settings settings;
	NodeType node_type;
	int port;
	ThreadMessageSink* sink;
	NodeUID node_id;
	std::string last_error;
	bool report_now;
	bool running;
	int manager_port;
};
