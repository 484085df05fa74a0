/*
 * Runs the network manager client against a scripted server and checks what it reports, what it
 * does with the answer and what it logs. A server thread takes one connection at a time, reads the
 * client's whole report, stores it and then sends the configured answer. The tests watch two
 * outlets: log messages arrive in a sink, and messages broadcast to the other threads arrive in a
 * probe thread's record. Since the client runs in its own thread, the tests poll for results
 * instead of expecting them at once. A final table test covers the address parser without any
 * thread or socket.
 */
#include "network/ConnectToMasterMessage.h"
#include "network/NetworkManagerClientThread.h"
#include "render/ChangeNodeTypeMessage.h"
#include "render/LogMessage.h"
#include "utils/Networking.h"
#include "utils/PlatformUtils.h"
#include "utils/StringUtils.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadShouldAbortCallback.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ScratchFolder.h"

#include <atomic>
#include <gtest/gtest.h>

// The client is tested against a fake manager on 127.0.0.1 at a free port (a constructor parameter).

namespace
{

// One report's fields in the order they are read from the connection. The port is sent only with
// state 52; otherwise it is recorded as 0.
struct Report
{
	uint32_t hello, version, type_code;
	std::string node_id, description, user;
	uint32_t request, state, port, end;
};

// The defaults form an answer the client accepts without connecting to a master. The address is
// sent only with command 60.
struct Answer
{
	uint32_t version = 10;
	uint32_t command = 61;
	std::string address;
	uint32_t goodbye = 100;
};

// Serves one exchange per accepted connection with the given answer, recording each report.
class FakeManager
{
public:
	// Port 0 lets the platform choose a free port. Binding happens before the thread starts, so
	// port() is valid as soon as the constructor returns.
	explicit FakeManager(const Answer& answer_)
	    : answer(answer_)
	{
		listener.bindAndListen(0);
		thread = std::thread([this] { serve(); });
	}
	// The flag must be set before the join: it ends both the loop and a blocked accept or read.
	// The join must come before the members go, as the thread uses them.
	~FakeManager()
	{
		stop = true;
		thread.join();
	}

	int port() { return listener.getThisEndPort(); }
	// Returns a copy, because the server thread may append while a test looks at the result.
	std::vector<Report> reports()
	{
		std::lock_guard<std::mutex> lock(mutex);
		return received;
	}

private:
	class StopFlag final : public SocketShouldAbortCallback
	{
	public:
		explicit StopFlag(std::atomic<bool>& f_)
		    : f(f_)
		{
		}
		bool shouldAbort() override { return f; }
		std::atomic<bool>& f;
	};

	void serve()
	{
		StopFlag abort(stop);
		while(!stop)
		{
			MySocket s;
			try
			{
				listener.acceptConnection(s, &abort);
			}
			catch(const MySocketExcep&)
			{
				return; // stopped
			}
			try
			{
				Report r;
				r.hello = s.readUInt32(&abort);
				r.version = s.readUInt32(&abort);
				r.type_code = s.readUInt32(&abort);
				r.node_id = s.readString(1000, &abort);
				r.description = s.readString(1000, &abort);
				r.user = s.readString(1000, &abort);
				r.request = s.readUInt32(&abort);
				r.state = s.readUInt32(&abort);
				// Read unconditionally, a report with state 50 would lose its end value 100 to the
				// port, and the next read would wait for bytes that never come.
				r.port = r.state == 52 ? s.readUInt32(&abort) : 0;
				r.end = s.readUInt32(&abort);
				{
					// Stored before the answer goes out, so a test that sees the client act on an
					// answer also finds the report behind it.
					std::lock_guard<std::mutex> lock(mutex);
					received.push_back(r);
				}
				s.writeUInt32(answer.version, &abort);
				s.writeUInt32(answer.command, &abort);
				if(answer.command == 60)
					s.writeString(answer.address, &abort);
				s.writeUInt32(answer.goodbye, &abort);
			}
			catch(const MySocketExcep&)
			{
				// The client may close as soon as it has seen a bad answer.
			}
		}
	}

	Answer answer;
	MySocket listener;
	std::atomic<bool> stop{false};
	std::mutex mutex;
	std::vector<Report> received;
	std::thread thread;
};

} // namespace

class ManagerClient : public ::testing::Test
{
protected:
	void writeSettings(bool use_manager)
	{
		ScratchFolder::write(base.file("default_settings.xml"),
		                     std::string("<settings><use_network_manager>") + (use_manager ? "true" : "false") +
		                         "</use_network_manager><network_manager_hostname>127.0.0.1</network_manager_hostname>"
		                         "<do_master_search_broadcast>false</do_master_search_broadcast></settings>");
	}

	void start(NetworkManagerClientThread::NodeType type, int manager_port, int announced_port = 0)
	{
		// The probe joins first, so that it is there for the client's first broadcast.
		threads.addThread(new ProbeThread(record));
		threads.addThread(
		    new NetworkManagerClientThread(base.path, appdata.path, type, announced_port, &sink, manager_port));
	}

	std::string log() { return sink.text<LogMessage>(); }

	NetworkingInstance net;
	ScratchFolder base, appdata;
	RecordingSink sink;
	ProbeThread::Record record;
	// Declared last and so destroyed first: the threads use the sink and the record above.
	ThreadManager threads;
};

TEST_F(ManagerClient, SlaveReportAndConnectOrder)
{
	writeSettings(true);
	Answer answer;
	answer.command = 60;
	answer.address = "10.1.2.3:8000";
	FakeManager manager(answer);
	start(NetworkManagerClientThread::NodeType_Slave, manager.port());
	ASSERT_TRUE(eventually([&] { return !record.all<ConnectToMasterMessage>().empty(); }));
	EXPECT_EQ(record.all<ConnectToMasterMessage>()[0]->host, "10.1.2.3");
	EXPECT_EQ(record.all<ConnectToMasterMessage>()[0]->port, 8000);

	const Report r = manager.reports().at(0);
	EXPECT_EQ(r.version, 3u);
	EXPECT_EQ(r.type_code, 40u);
	EXPECT_EQ(r.node_id, Networking::getHostName() + ":" + intToString(PlatformUtils::getProcessID()));
	// A search from the back limited to position 0 can match only at the start, so this tests for
	// a prefix.
	EXPECT_EQ(r.description.rfind(Networking::getHostName() + " - ", 0), 0u);
	EXPECT_NE(r.description.find(" - Mem: "), std::string::npos);
	EXPECT_FALSE(r.user.empty());
	EXPECT_EQ(r.request, 22u);
	EXPECT_EQ(r.state, 50u);
	EXPECT_EQ(r.end, 100u);
	threads.killThreadsBlocking();
}

TEST_F(ManagerClient, NodeTypeChangeReportsAtOnceWithPort)
{
	writeSettings(true);
	FakeManager manager(Answer{});
	start(NetworkManagerClientThread::NodeType_StandAlone, manager.port(), 7788);
	// Waiting for the first report before changing the type keeps the two reports apart: index 0
	// is the old type, index 1 the new one.
	ASSERT_TRUE(eventually([&] { return manager.reports().size() == 1; }));
	EXPECT_EQ(manager.reports()[0].type_code, 42u);
	EXPECT_EQ(manager.reports()[0].state, 53u);
	threads.enqueueMessage(ChangeNodeTypeMessage(2)); // long before the next 5 s report
	ASSERT_TRUE(eventually([&] { return manager.reports().size() == 2; }));
	EXPECT_EQ(manager.reports()[1].type_code, 41u);
	EXPECT_EQ(manager.reports()[1].state, 52u);
	EXPECT_EQ(manager.reports()[1].port, 7788u);
	EXPECT_TRUE(record.all<ConnectToMasterMessage>().empty()); // answer 61
}

TEST_F(ManagerClient, ErrorsAreLoggedOnceWhileTheyRepeat)
{
	writeSettings(true);
	Answer answer;
	answer.version = 12;
	FakeManager manager(answer);
	start(NetworkManagerClientThread::NodeType_Slave, manager.port());
	ASSERT_TRUE(eventually([&] { return manager.reports().size() == 2; }));
	threads.killThreadsBlocking();
	const std::string text = log();
	const std::string line = "Client protocol version is too new.\n";
	EXPECT_NE(text.find(line), std::string::npos);
	// First and last occurrence coincide when there is exactly one. Both would also be npos if the
	// line were missing, hence the check before.
	EXPECT_EQ(text.find(line), text.rfind(line));
}

TEST_F(ManagerClient, BadAnswers)
{
	struct Case
	{
		Answer answer;
		std::string text;
	};
	// Each row spoils one part of an otherwise accepted answer.
	const Case cases[] = {
	    {Answer{11, 61, "", 100}, "Client protocol version is too old."},
	    {Answer{13, 61, "", 100}, "Unknown version response."},
	    {Answer{10, 62, "", 100}, "Invalid command from server: 62"},
	    {Answer{10, 61, "", 99}, "Invalid goodbye."},
	    {Answer{10, 60, std::string(10001, 'h'), 100}, "While connecting to network manager: String too long"},
	};
	writeSettings(true);
	for(const Case& c : cases)
	{
		// A sink per case keeps one case's log from satisfying another. The threads are declared
		// last, so they go before the server and the sink they use.
		RecordingSink case_sink;
		FakeManager manager(c.answer);
		ThreadManager case_threads;
		case_threads.addThread(new NetworkManagerClientThread(
		    base.path, appdata.path, NetworkManagerClientThread::NodeType_Slave, 0, &case_sink, manager.port()));
		EXPECT_TRUE(eventually([&] { return case_sink.text<LogMessage>().find(c.text + "\n") != std::string::npos; }))
		    << c.text;
	}
}

TEST_F(ManagerClient, UnreachableManagerAndOffSetting)
{
	writeSettings(true);
	// The port was free a moment ago and has no listener, so the connection attempt fails. The
	// expected text stops before the port number, which varies.
	start(NetworkManagerClientThread::NodeType_Slave, freeTcpPort());
	ASSERT_TRUE(eventually(
	    [&]
	    {
		    return log().find("While connecting to network manager: Could not make a TCP "
		                      "connection to server 127.0.0.1:") != std::string::npos;
	    }));
	threads.killThreadsBlocking();

	writeSettings(false);
	FakeManager manager(Answer{});
	RecordingSink off_sink;
	{
		// The inner scope ends the client before the reports are checked, so none can arrive
		// afterwards.
		ThreadManager off_threads;
		off_threads.addThread(new NetworkManagerClientThread(
		    base.path, appdata.path, NetworkManagerClientThread::NodeType_Slave, 0, &off_sink, manager.port()));
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
	} // the kill ends it within one wait slice
	EXPECT_TRUE(manager.reports().empty());
}

TEST_F(ManagerClient, BrokenSettingsEndTheThread)
{
	// The unclosed element is not well-formed XML, so the settings cannot be parsed.
	ScratchFolder::write(base.file("default_settings.xml"), "<settings>");
	start(NetworkManagerClientThread::NodeType_Slave, freeTcpPort());
	EXPECT_TRUE(eventually([&] { return log().find("NetworkManagerClientThread: ") != std::string::npos; }));
}

TEST(ManagerAddress, Parsing)
{
	struct Case
	{
		const char* address;
		const char* host;
		int port;
	};
	// In these rows an address is split only at a single colon with text on both sides; otherwise
	// it stays whole with port 7777. A port that is no number also gives 7777, but the host is
	// still cut: "render1:abc" gives "render1".
	const Case cases[] = {
	    {"render1", "render1", 7777},        {"render1:8000", "render1", 8000},
	    {"render1:abc", "render1", 7777},    {"a:1:2", "a:1:2", 7777},
	    {"render1:", "render1:", 7777},      {":8000", ":8000", 7777},
	    {"10.0.0.5:7000", "10.0.0.5", 7000},
	};
	for(const Case& c : cases)
	{
		std::string host;
		// No row expects -1, so a port the parser left unset would show.
		int port = -1;
		NetworkManagerClientThread::parseMasterAddress(c.address, host, port);
		EXPECT_EQ(host, c.host) << c.address;
		EXPECT_EQ(port, c.port) << c.address;
	}
}
