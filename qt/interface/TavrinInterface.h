#pragma once

#include <cstdint>

// The embedding interface: the only road from a host program to the render core. Plain values
// cross it (C strings, numbers, arrays, result codes); every object handed out carries its own
// reference count and destroy function. Result codes: 0 success, 1 failed, 3 unknown interface
// name, 8 still referenced, 12 not initialised, 13 already initialised, 19 priority refused.
// All operations are called from one host thread.

class TavrinMessageInterface;
class TavrinInterfaceBase;

namespace TavrinResult
{
constexpr int OK = 0;
constexpr int FAILED = 1;
constexpr int UNKNOWN_INTERFACE = 3;
constexpr int STILL_REFERENCED = 8;
constexpr int NOT_INITIALISED = 12;
constexpr int ALREADY_INITIALISED = 13;
constexpr int PRIORITY_REFUSED = 19;
} // namespace TavrinResult

using TavrinDestroyInstanceProc = int (*)(TavrinInterfaceBase*);

// Root of every object handed across the interface.
class TavrinInterfaceBase
{
public:
	virtual TavrinDestroyInstanceProc getDestroyInstanceProc() = 0;
	virtual void incrRefCount() = 0;
	virtual void decrRefCount() = 0;
	virtual int getRefCount() const = 0;
	virtual ~TavrinInterfaceBase() {}
};

// A string owned by the interface's host once returned.
class TavrinStringInterface : public TavrinInterfaceBase
{
public:
	// NUL-terminated, valid while the object lives.
	virtual const char* getString() const = 0;
};

struct tavFloat3d
{
	double x, y, z;
};

// The render core behind one object: initialise, executeCommand, then post commands, read the
// counters, copy the picture and drain the message queue (while holding the queue lock).
class TavrinInterface : public TavrinInterfaceBase
{
public:
	virtual int initialise(const char* base_dir, const char* appdata_dir) = 0;
	virtual int executeCommand(const char* const* args, unsigned int num_args) = 0;
	virtual double getSamplesPerPixel() = 0;
	virtual double getRenderTimeElapsed() = 0;
	virtual uint64_t getNumSamples() = 0;
	virtual void buildScene() = 0;
	virtual void startRendering() = 0;
	virtual void pauseRendering() = 0;
	virtual void resumeRendering() = 0;
	virtual void terminateRendering() = 0;
	virtual void toneMap() = 0;
	virtual uint32_t getBufferWidth() = 0;
	virtual uint32_t getBufferHeight() = 0;
	virtual int copyBuffer(unsigned char* dest, uint64_t dest_size) = 0;
	virtual void saveTavrinImage(const char* path) = 0;
	virtual void saveEXR(const char* path) = 0;
	virtual void updateXMLElement(const char* xml) = 0;
	virtual void setRealtime(unsigned int mode, double value) = 0;
	virtual void traceRayThroughPixel(float x, float y) = 0;
	virtual void setCameraBasic(tavFloat3d pos, tavFloat3d forwards) = 0;
	virtual void setCamera(tavFloat3d pos, tavFloat3d forwards, tavFloat3d up, double sensor_width,
	                       double lens_sensor_dist, double aperture_radius, double focus_distance, double lens_shift_up,
	                       double lens_shift_right, double aspect_ratio, double exposure_duration) = 0;
	virtual void enableNetworkRendering() = 0;
	virtual void disableNetworkRendering() = 0;
	virtual void settingsFileChanged() = 0;
	virtual void acquireMessageQueueLock() = 0;
	virtual bool isMessageQueueEmpty() = 0;
	// Only while holding the queue lock; null when empty; the caller owns the message.
	virtual TavrinMessageInterface* dequeueMessage() = 0;
	virtual void releaseMessageQueueLock() = 0;
	// A new string (count 0) holding the last error text.
	virtual TavrinStringInterface* getLastErrorDescription() = 0;
	virtual int startMeshDefinition(const char* name, unsigned int normal_smoothing, unsigned int num_uv_sets,
	                                unsigned int max_num_subdivisions, double subdivide_pixel_threshold,
	                                unsigned int subdivision_smoothing, double subdivide_curvature_threshold,
	                                unsigned int merge_vertices_with_same_pos_and_normal, unsigned int wrap_u,
	                                unsigned int wrap_v, unsigned int view_dependent_subdivision,
	                                double displacement_error_threshold) = 0;
	virtual int addMaterialUsed(const char* material_name) = 0;
	virtual int addVertex(const float* pos, const float* normal) = 0;
	virtual int addUVs(const float* uvs, unsigned int num_pairs) = 0;
	virtual int addTriangle(const unsigned int* vertex_indices, const unsigned int* uv_indices,
	                        unsigned int material_index) = 0;
	virtual int addUVSetExposition(const char* uv_set_name, unsigned int uv_set_index) = 0;
	virtual int finishMeshDefinition() = 0;
	virtual TavrinStringInterface* getTavrinVersionDescription() = 0;
	// 0 normal, -1 below normal; anything else gives 19.
	virtual int setThreadPriority(int priority) = 0;
	// Whether the core thread started by executeCommand still lives: only then are commands served
	// (after a halt it serves until the object is destroyed; after a fatal error it has ended).
	virtual bool isCoreRunning() = 0;
};

extern "C"
{
	// "TavrinInterface" exactly gives 0 and a new object (count 0); anything else 3 and null.
	int tavrinCreateInstance(const char* interface_name, TavrinInterface** out);
	// 8 while the object's count is not 0; otherwise deletes it and gives 0.
	int tavrinDestroyInstance(TavrinInterfaceBase* object);
}
