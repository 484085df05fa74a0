#pragma once

#include "graphics/Bitmap.h"
#include "qt/interface/TavrinInterface.h"
#include "utils/Mutex.h"
#include "utils/ThreadManager.h"
#include "utils/ThreadSafeQueue.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

class DriverMessageConverter;
class RayMesh;

// The embedding interface over the core's MainThread. executeCommand starts one core thread;
// commands are cloned into its inbox (and dropped while none runs); reports come back through the
// object's DriverMessageConverter into the outgoing queue. The destructor ends the core thread and
// waits for it. The counters are relaxed atomics: written by the core, read by the host.
class TavrinInterfaceImpl final : public TavrinInterface
{
public:
	TavrinInterfaceImpl();
	~TavrinInterfaceImpl() override;

	TavrinInterfaceImpl(const TavrinInterfaceImpl&) = delete;
	TavrinInterfaceImpl& operator=(const TavrinInterfaceImpl&) = delete;

	TavrinDestroyInstanceProc getDestroyInstanceProc() override { return tavrinDestroyInstance; }
	void incrRefCount() override { ++ref_count; }
	void decrRefCount() override { --ref_count; }
	int getRefCount() const override { return ref_count; }

	int initialise(const char* base_dir, const char* appdata_dir) override;
	int executeCommand(const char* const* args, unsigned int num_args) override;
	double getSamplesPerPixel() override { return samples_per_pixel.load(std::memory_order_relaxed); }
	double getRenderTimeElapsed() override { return render_time_elapsed.load(std::memory_order_relaxed); }
	uint64_t getNumSamples() override { return num_samples.load(std::memory_order_relaxed); }
	void buildScene() override;
	void startRendering() override;
	void pauseRendering() override;
	void resumeRendering() override;
	void terminateRendering() override;
	void toneMap() override;
	uint32_t getBufferWidth() override;
	uint32_t getBufferHeight() override;
	int copyBuffer(unsigned char* dest, uint64_t dest_size) override;
	void saveTavrinImage(const char* path) override;
	void saveEXR(const char* path) override;
	void updateXMLElement(const char* xml) override;
	void setRealtime(unsigned int, double) override {}
	void traceRayThroughPixel(float, float) override {}
	void setCameraBasic(tavFloat3d, tavFloat3d) override {}
	void setCamera(tavFloat3d, tavFloat3d, tavFloat3d, double, double, double, double, double, double, double,
	               double) override
	{
	}
	void enableNetworkRendering() override;
	void disableNetworkRendering() override;
	void settingsFileChanged() override;
	void acquireMessageQueueLock() override;
	bool isMessageQueueEmpty() override;
	TavrinMessageInterface* dequeueMessage() override;
	void releaseMessageQueueLock() override;
	TavrinStringInterface* getLastErrorDescription() override;
	int startMeshDefinition(const char* name, unsigned int normal_smoothing, unsigned int num_uv_sets,
	                        unsigned int max_num_subdivisions, double subdivide_pixel_threshold,
	                        unsigned int subdivision_smoothing, double subdivide_curvature_threshold,
	                        unsigned int merge_vertices_with_same_pos_and_normal, unsigned int wrap_u,
	                        unsigned int wrap_v, unsigned int view_dependent_subdivision,
	                        double displacement_error_threshold) override;
	int addMaterialUsed(const char* material_name) override;
	int addVertex(const float* pos, const float* normal) override;
	int addUVs(const float* uvs, unsigned int num_pairs) override;
	int addTriangle(const unsigned int* vertex_indices, const unsigned int* uv_indices,
	                unsigned int material_index) override;
	int addUVSetExposition(const char* uv_set_name, unsigned int uv_set_index) override;
	int finishMeshDefinition() override;
	TavrinStringInterface* getTavrinVersionDescription() override;
	int setThreadPriority(int priority) override;

	// The converter's side (any core thread).
	void appendMessage(TavrinMessageInterface* msg);
	void setStats(uint64_t samples, double time_elapsed, double spp);

	// The picture the core tone-maps into, guarded by the image mutex.
	Bitmap& getImageBuffer() { return image; }
	Mutex& getImageMutex() { return image_mutex; }

	bool isCoreRunning() override { return core_running.load(std::memory_order_acquire); }

private:
	bool isInitialised() const { return !base_dir.empty(); }
	void post(const class ThreadMessage& msg);
	friend class InterfaceCoreThread;

	int32_t ref_count = 0;
	std::string last_error;
	std::string base_dir;
	std::string appdata_dir;
	ThreadSafeQueue<TavrinMessageInterface*> out_queue;
	ThreadManager thread_manager;
	Mutex image_mutex;
	Bitmap image;
	std::atomic<uint64_t> num_samples{0};
	std::atomic<double> render_time_elapsed{0.0};
	std::atomic<double> samples_per_pixel{0.0};
	RayMesh* mesh = nullptr;
	unsigned int num_uv_sets_defined = 0;
	std::vector<std::pair<float, float>> uv_scratch;
	// Meshes handed to the core: one count each, released after the core thread has ended, so that
	// a mesh the core never took is freed and one it took is freed by whoever lets go last.
	std::vector<RayMesh*> finished_meshes;
	DriverMessageConverter* converter;
	std::atomic<bool> core_running{false};
};
