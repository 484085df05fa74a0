/*
 * Stands in for the render interface in GUI tests, so that they can script results and inspect
 * what was asked. Commands go into calls in order, tone-map requests into a counter and XML
 * updates into their own list, while status getters return the public fields a test has set.
 * Messages wait in a first-in, first-out queue filled by push() and drained through
 * dequeueMessage().
 */
#pragma once

#include "qt/interface/TavrinMessages.h"
#include "qt/interface/TavrinString.h"

#include <deque>
#include <string>
#include <vector>

// An interface object without a core: records every call, serves scripted counters, messages and
// a picture. Counts references like the real one and is destroyed through tavrinDestroyInstance.
class FakeTavrinInterface final : public TavrinInterface
{
public:
	FakeTavrinInterface() { ++alive; }
	~FakeTavrinInterface() override
	{
		--alive;
		for(auto* m : queue)
			delete m;
	}

	// Constructed minus destroyed objects across all instances, so a test can detect a leak.
	static inline int alive = 0;
	static inline FakeTavrinInterface* last = nullptr;

	std::vector<std::string> calls;
	std::vector<std::string> args;
	std::vector<std::string> xml_updates;
	int tonemaps = 0;
	uint64_t samples = 0;
	double time = 0, spp = 0;
	int init_result = 0, execute_result = 0;
	std::string last_error;
	std::deque<TavrinMessageInterface*> queue;
	uint32_t w = 0, h = 0;
	std::vector<unsigned char> pixels;
	int lock_depth = 0;

	// Takes ownership: messages still queued are deleted with this object, while a dequeued one
	// passes to the receiver.
	void push(TavrinMessageInterface* m) { queue.push_back(m); }
	// rgb needs at least width * height * 3 bytes, because copyBuffer() copies that many without
	// looking at the vector's size.
	void setPicture(uint32_t width, uint32_t height, std::vector<unsigned char> rgb)
	{
		w = width;
		h = height;
		pixels = std::move(rgb);
	}

	TavrinDestroyInstanceProc getDestroyInstanceProc() override { return tavrinDestroyInstance; }
	void incrRefCount() override { ++count; }
	// Only the number changes; reaching zero deletes nothing here.
	void decrRefCount() override { --count; }
	int getRefCount() const override { return count; }
	int initialise(const char*, const char*) override
	{
		calls.push_back("initialise");
		return init_result;
	}
	int executeCommand(const char* const* a, unsigned int n) override
	{
		calls.push_back("executeCommand");
		// Copies the strings, so the caller's array may go away afterwards; the arguments of the
		// previous command are replaced.
		args.assign(a, a + n);
		return execute_result;
	}
	double getSamplesPerPixel() override { return spp; }
	double getRenderTimeElapsed() override { return time; }
	uint64_t getNumSamples() override { return samples; }
	void buildScene() override { calls.push_back("buildScene"); }
	void startRendering() override { calls.push_back("startRendering"); }
	void pauseRendering() override { calls.push_back("pauseRendering"); }
	void resumeRendering() override { calls.push_back("resumeRendering"); }
	void terminateRendering() override { calls.push_back("terminateRendering"); }
	void toneMap() override { ++tonemaps; }
	uint32_t getBufferWidth() override { return w; }
	uint32_t getBufferHeight() override { return h; }
	int fail_copies = 0;
	int copyBuffer(unsigned char* dest, uint64_t size) override
	{
		// fail_copies makes that many coming calls return 1 before copying works again.
		if(fail_copies > 0)
		{
			--fail_copies;
			return 1;
		}
		// The cast comes first so that the product is computed in 64 bits. A 2 by 2 picture needs
		// 12 bytes; a smaller buffer is refused before anything is written.
		if((uint64_t)w * h * 3 > size)
			return 1;
		std::copy(pixels.begin(), pixels.begin() + (size_t)w * h * 3, dest);
		return 0;
	}
	void saveTavrinImage(const char* p) override { calls.push_back(std::string("saveTVI ") + p); }
	void saveEXR(const char* p) override { calls.push_back(std::string("saveEXR ") + p); }
	void updateXMLElement(const char* x) override { xml_updates.push_back(x); }
	void setRealtime(unsigned int, double) override {}
	void traceRayThroughPixel(float, float) override { calls.push_back("traceRay"); }
	void setCameraBasic(tavFloat3d, tavFloat3d) override {}
	void setCamera(tavFloat3d, tavFloat3d, tavFloat3d, double, double, double, double, double, double, double,
	               double) override
	{
	}
	void enableNetworkRendering() override { calls.push_back("enableNetworkRendering"); }
	void disableNetworkRendering() override { calls.push_back("disableNetworkRendering"); }
	void settingsFileChanged() override { calls.push_back("settingsFileChanged"); }
	// Counts instead of locking: balanced calls bring it back to zero, so a test can notice a
	// missing release.
	void acquireMessageQueueLock() override { ++lock_depth; }
	bool isMessageQueueEmpty() override { return queue.empty(); }
	TavrinMessageInterface* dequeueMessage() override
	{
		if(queue.empty())
			return nullptr;
		auto* m = queue.front();
		queue.pop_front();
		return m;
	}
	void releaseMessageQueueLock() override { --lock_depth; }
	// Builds a new object for each request and keeps no pointer to it, so the receiver owns it.
	TavrinStringInterface* getLastErrorDescription() override { return new TavrinString(last_error); }
	int startMeshDefinition(const char*, unsigned int, unsigned int, unsigned int, double, unsigned int, double,
	                        unsigned int, unsigned int, unsigned int, unsigned int, double) override
	{
		return 1;
	}
	int addMaterialUsed(const char*) override { return 1; }
	int addVertex(const float*, const float*) override { return 1; }
	int addUVs(const float*, unsigned int) override { return 1; }
	int addTriangle(const unsigned int*, const unsigned int*, unsigned int) override { return 1; }
	int addUVSetExposition(const char*, unsigned int) override { return 1; }
	int finishMeshDefinition() override { return 1; }
	TavrinStringInterface* getTavrinVersionDescription() override { return new TavrinString("fake"); }
	int setThreadPriority(int) override { return 0; }
	// The core thread's end: later commands are posted to no one and never answered.
	bool core_running = true;
	bool isCoreRunning() override { return core_running; }

private:
	// Starts at zero, so the first holder has to call incrRefCount().
	int count = 0;
};
