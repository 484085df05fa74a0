#pragma once

#include "tests/utils/NetworkTestSupport.h"
#include "utils/MySocket.h"
#include "utils/PrintOutput.h"
#include "utils/ThreadMessage.h"
#include "utils/ThreadMessageSink.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Keeps every line printed to it (print adds "\n"), callable from several threads.
class RecordingPrintOutput final : public PrintOutput
{
public:
	void print(const std::string& text) override { printStr(text + "\n"); }
	void printStr(const std::string& text) override
	{
		std::lock_guard<std::mutex> lock(mutex);
		log += text;
	}
	std::string text() const
	{
		std::lock_guard<std::mutex> lock(mutex);
		return log;
	}
	bool contains(const std::string& s) const { return text().find(s) != std::string::npos; }

private:
	mutable std::mutex mutex;
	std::string log;
};

// Polls the condition until it holds or the hang limit has passed (a guard against hanging, not a speed test).
inline bool eventually(const std::function<bool()>& condition, double seconds = kHangSeconds)
{
	const auto start = std::chrono::steady_clock::now();
	while(!condition())
	{
		if(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return true;
}

// How often what occurs in text.
inline size_t countOf(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for(size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
		++n;
	return n;
}

// A TCP port on which nothing listens at the moment of the call.
inline int freeTcpPort()
{
	MySocket s;
	s.bindAndListen(0);
	return s.getThisEndPort();
}

// A connection from 127.0.0.1 to the port, retried while the listener comes up.
inline std::unique_ptr<MySocket> connectLoopback(int port)
{
	for(int attempt = 0; attempt < 400; ++attempt)
	{
		try
		{
			return std::make_unique<MySocket>(IPAddress(std::string("127.0.0.1")), port);
		}
		catch(const MySocketExcep&)
		{
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
	}
	throw MySocketExcep("could not connect to the test listener");
}

// Whether the other end has closed the connection (a read finds the end of the stream before the hang limit).
inline bool closedByPeer(MySocket& s)
{
	TimeLimit limit;
	try
	{
		unsigned char b;
		while(true)
			s.readTo(&b, 1, &limit);
	}
	catch(const AbortedMySocketExcep&)
	{
		return false;
	}
	catch(const MySocketExcep&)
	{
		return true;
	}
}

// The bytes that the writes send over a connection, for a test to send them in one write: up to
// kWholePieceBytes they arrive whole, so that the other end never waits between them. The writes must fit
// the connection's buffers (a few kB).
inline std::string bytesWritten(const std::function<void(MySocket&)>& writes)
{
	LoopbackPair pair;
	writes(*pair.client);
	pair.client->close();
	std::string bytes;
	TimeLimit limit;
	try
	{
		char b;
		while(true)
		{
			pair.server.readTo(&b, 1, &limit);
			bytes += b;
		}
	}
	catch(const AbortedMySocketExcep&)
	{
		bytes = "<the connection did not end>";
	}
	catch(const MySocketExcep&)
	{
	}
	return bytes;
}

// What MySocket moves in one platform call.
constexpr size_t kWholePieceBytes = 1024;

#include "utils/KillThreadMessage.h"
#include "utils/MessageableThread.h"

// A thread that keeps a clone of every message its manager broadcasts, until a kill.
class ProbeThread final : public MessageableThread
{
public:
	struct Record
	{
		std::mutex mutex;
		std::vector<std::unique_ptr<ThreadMessage>> messages;

		template <class T>
		std::vector<const T*> all()
		{
			std::lock_guard<std::mutex> lock(mutex);
			std::vector<const T*> out;
			for(const auto& m : messages)
				if(const T* t = dynamic_cast<const T*>(m.get()))
					out.push_back(t);
			return out;
		}
	};

	explicit ProbeThread(Record& record_)
	    : record(record_)
	{
	}

	void run() override
	{
		while(true)
		{
			ThreadMessage* msg = nullptr;
			inbox->dequeue(msg);
			if(dynamic_cast<KillThreadMessage*>(msg))
			{
				delete msg;
				return;
			}
			std::lock_guard<std::mutex> lock(record.mutex);
			record.messages.emplace_back(msg);
		}
	}

private:
	Record& record;
};
