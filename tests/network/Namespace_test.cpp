/*
 * Starts this test program a second time as a child process and judges it by its exit code and
 * log. The child tests are part of each run but skip themselves unless an environment variable
 * marks the process as the child. One lets a slave's packet sender find a master's listener; the
 * other plays the manager over a raw socket and follows the client's messages number by number.
 */
#include "network/ClientDiscoveryPacketSender.h"
#include "network/ConnectToMasterMessage.h"
#include "network/DiscoveryPacketListener.h"
#include "network/MasterDiscoveredMessage.h"
#include "network/NetworkManagerClientThread.h"
#include "utils/ThreadManager.h"

#include "tests/network/NetworkTestHelpers.h"
#include "tests/render/RecordingSink.h"
#include "tests/utils/ScratchFolder.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

// Discovery and the network manager client on their real addresses and ports (broadcast to
// 255.255.255.255, UDP 7776 and 7100-7109, TCP 7200), inside a user and network namespace of the test's
// own: the parent test re-runs this program there, with a loopback interface and a broadcast route
// on it, so nothing leaves the namespace. Where namespaces are refused the loopback variants of the
// other discovery and manager tests cover the same code.

namespace
{

bool inChild()
{
	// Only the presence of the variable counts, not its value.
	return std::getenv("TAVRIN_NETNS_CHILD") != nullptr;
}

} // namespace

TEST(NetnsParent, DiscoveryAndManagerInsideOwnNamespace)
{
	if(inChild())
		GTEST_SKIP() << "parent only";
	// A trial run of `true`: if it fails, the test skips instead of failing.
	if(std::system("unshare -rn true > /dev/null 2>&1") != 0)
		GTEST_SKIP() << "user and network namespaces are refused here; the loopback variants cover discovery "
		                "and the manager client";
	ScratchFolder folder;
	const std::string log = folder.file("child.log");
	// The path is resolved here because /proc/self/exe would name another program inside the
	// shell. It follows the quoted script and so becomes its $0, and `exec` makes the test
	// program's exit code the shell's own. -r maps the user to root, which the `ip` commands need.
	const std::string command = "unshare -rn sh -c 'ip link set lo up && ip route add 255.255.255.255/32 dev lo && "
	                            "TAVRIN_NETNS_CHILD=1 exec \"$0\" --gtest_filter=NetnsChild.*' '" +
	                            std::filesystem::read_symlink("/proc/self/exe").string() + "' > '" + log + "' 2>&1";
	EXPECT_EQ(std::system(command.c_str()), 0) << ScratchFolder::read(log);
	// Exit code 0 is not enough, since skipped tests give it too; gtest leaves them out of this
	// count. Adding a NetnsChild test changes the number.
	EXPECT_NE(ScratchFolder::read(log).find("[  PASSED  ] 2 tests."), std::string::npos) << ScratchFolder::read(log);
}

TEST(NetnsChild, BroadcastDiscoveryOnDefaultPorts)
{
	if(!inChild())
		GTEST_SKIP() << "runs inside the namespace only";
	NetworkingInstance net;
	RecordingPrintOutput out;
	RecordingSink sink;
	ProbeThread::Record record;
	ThreadManager master;
	master.addThread(new DiscoveryPacketListener(7777, out));
	ThreadManager slave;
	// Added before the sender, so that the probe is there when the first discovery is announced.
	slave.addThread(new ProbeThread(record));
	slave.addThread(new ClientDiscoveryPacketSender(&sink));
	ASSERT_TRUE(eventually([&] { return !record.all<MasterDiscoveredMessage>().empty(); }));
	EXPECT_EQ(record.all<MasterDiscoveredMessage>()[0]->host, "127.0.0.1");
	EXPECT_EQ(record.all<MasterDiscoveredMessage>()[0]->port, 7777);
}

TEST(NetnsChild, ManagerOnPort7200)
{
	if(!inChild())
		GTEST_SKIP() << "runs inside the namespace only";
	NetworkingInstance net;
	ScratchFolder base, appdata;
	// With the broadcast search off, the master's address can come only from the manager played
	// below.
	ScratchFolder::write(base.file("default_settings.xml"),
	                     "<settings><use_network_manager>true</use_network_manager><network_manager_hostname>"
	                     "127.0.0.1</network_manager_hostname><do_master_search_broadcast>false"
	                     "</do_master_search_broadcast></settings>");
	MySocket manager;
	// Listens before the client starts, so its first attempt to connect is not refused.
	manager.bindAndListen(NetworkManagerClientThread::DEFAULT_MANAGER_PORT);
	RecordingSink sink;
	ProbeThread::Record record;
	ThreadManager threads;
	threads.addThread(new ProbeThread(record));
	threads.addThread(
	    new NetworkManagerClientThread(base.path, appdata.path, NetworkManagerClientThread::NodeType_Slave, 0, &sink));
	TimeLimit limit;
	MySocket s;
	manager.acceptConnection(s, &limit);
	s.readUInt32(&limit); // hello
	EXPECT_EQ(s.readUInt32(&limit), 3u);
	EXPECT_EQ(s.readUInt32(&limit), 40u);
	// Read without a check, only to bring the stream to the next number.
	for(int i = 0; i < 3; ++i)
		s.readString(10000, &limit);
	EXPECT_EQ(s.readUInt32(&limit), 22u);
	EXPECT_EQ(s.readUInt32(&limit), 50u);
	EXPECT_EQ(s.readUInt32(&limit), 100u);
	s.writeUInt32(10, &limit);
	s.writeUInt32(60, &limit);
	s.writeString("127.0.0.1:7777", &limit);
	s.writeUInt32(100, &limit);
	ASSERT_TRUE(eventually([&] { return !record.all<ConnectToMasterMessage>().empty(); }));
	// The manager sent host and port as one string; the client has split it at the colon.
	EXPECT_EQ(record.all<ConnectToMasterMessage>()[0]->host, "127.0.0.1");
}
