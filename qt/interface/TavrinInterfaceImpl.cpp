/*
 * Runs a render core on its own thread behind one object that the host drives. Host commands are
 * posted as messages to the thread manager; core reports come back through the converter into the
 * outgoing queue or the atomic counters, and the picture is shared under its mutex. initialise has
 * to come before executeCommand and the mesh calls. Meshes are built on the host thread, one at a
 * time, and handed to the core when finished.
 */
#include "qt/interface/TavrinInterfaceImpl.h"

#include "geometry/ModelLoadingStreamHandlerExcep.h"
#include "geometry/RayMesh.h"
#include "network/NetworkLayer.h"
#include "qt/interface/DriverMessageConverter.h"
#include "qt/interface/InterfaceCoreThread.h"
#include "qt/interface/TavrinMessageInterface.h"
#include "qt/interface/TavrinString.h"
#include "render/BuildSceneMessage.h"
#include "render/DisableNetworkRenderingMessage.h"
#include "render/EnableNetworkRenderingMessage.h"
#include "render/InsertMeshMessage.h"
#include "render/RenderControlMessage.h"
#include "render/SaveEXRMessage.h"
#include "render/SaveTVIMessage.h"
#include "render/ServeAfterHaltMessage.h"
#include "render/SetPriorityMessage.h"
#include "render/SettingsFileChanged.h"
#include "render/StartRenderingMessage.h"
#include "render/TavrinVersion.h"
#include "render/ToneMapMessage.h"
#include "render/TopLevelDriver.h"
#include "render/UpdateXMLElementMessage.h"
#include "utils/ArgumentParser.h"
#include "utils/Lock.h"
#include "utils/SSE.h"
#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <cstring>
#include <exception>
#include <new>

// Writes to out on both outcomes, so out must not be null. A null name is refused like an unknown
// one.
extern "C" int tavrinCreateInstance(const char* interface_name, TavrinInterface** out)
{
	if(interface_name && std::strcmp(interface_name, "TavrinInterface") == 0)
	{
		*out = new TavrinInterfaceImpl();
		return TavrinResult::OK;
	}
	*out = nullptr;
	return TavrinResult::UNKNOWN_INTERFACE;
}

// The object must not be null. The virtual destructor lets one function delete every kind of
// object handed out.
extern "C" int tavrinDestroyInstance(TavrinInterfaceBase* object)
{
	if(object->getRefCount() != 0)
		return TavrinResult::STILL_REFERENCED;
	delete object;
	return TavrinResult::OK;
}

namespace
{
// Gives up one reference and frees the mesh with the last. Its storage came from alignedMalloc and
// placement new, so the destructor is run by hand and a plain delete would not match.
void releaseMesh(RayMesh* mesh)
{
	if(mesh->decRefCount() == 0)
	{
		mesh->~RayMesh();
		SSE::alignedFree(mesh);
	}
}
} // namespace

TavrinInterfaceImpl::TavrinInterfaceImpl()
    : converter(new DriverMessageConverter(this))
{
}

TavrinInterfaceImpl::~TavrinInterfaceImpl()
{
	// Has to come first: the core thread uses the converter, the picture, the counters and the
	// running flag until it ends.
	thread_manager.killThreadsBlocking();
	delete converter;
	// The core thread has ended: every mesh it never took, and the open one, are freed here.
	for(RayMesh* m : finished_meshes)
		releaseMesh(m);
	if(mesh)
	{
		// An open mesh has not been given a reference yet; taking one lets releaseMesh count down
		// and free it.
		mesh->incRefCount();
		releaseMesh(mesh);
	}
	TavrinMessageInterface* msg = nullptr;
	// No lock is needed once the core thread has ended. Messages the host never fetched are still
	// owned by the queue.
	while(!out_queue.unlockedEmpty())
	{
		out_queue.unlockedDequeue(msg);
		delete msg;
	}
}

int TavrinInterfaceImpl::initialise(const char* base_dir_, const char* appdata_dir_)
{
	// A second call changes nothing and keeps the first paths.
	if(isInitialised())
		return TavrinResult::ALREADY_INITIALISED;
	base_dir = base_dir_ ? base_dir_ : "";
	appdata_dir = appdata_dir_ ? appdata_dir_ : "";
	// Network node types ("-n s", "-n m", "-n wm") work for every host, not only the program's own entry.
	installNetworkLayer();
	return TavrinResult::OK;
}

// Parses the arguments and starts the core thread, then returns without waiting for the render.
// Failures to start come back as a code with text in last_error, not as exceptions; later errors
// arrive as messages.
int TavrinInterfaceImpl::executeCommand(const char* const* args, unsigned int num_args)
{
	if(!isInitialised())
	{
		last_error = "Tavrin not initialised.";
		return TavrinResult::NOT_INITIALISED;
	}
	// One core per object: a second one would share the picture, the counters and the output files.
	if(isCoreRunning())
	{
		last_error = "Tavrin already running.";
		return TavrinResult::FAILED;
	}
	try
	{
		// The first entry takes the place of a program name, so host arguments "-n", "s" become
		// "tavrin", "-n", "s". A null argument becomes an empty string.
		std::vector<std::string> argv{"tavrin"};
		for(unsigned int i = 0; i < num_args; ++i)
			argv.push_back(args[i] ? args[i] : "");
		const ArgumentParser parser = TopLevelDriver::parseArgs(argv);
		// Set before the thread starts, because the thread clears it when the core returns. Set
		// afterwards, it could overwrite the false of a core that ended at once, and the object
		// would refuse to start another.
		core_running.store(true, std::memory_order_release);
		try
		{
			thread_manager.addThread(new InterfaceCoreThread(base_dir, appdata_dir, parser, converter, &core_running));
		}
		catch(...)
		{
			// With no thread started, nothing else would clear the flag.
			core_running.store(false, std::memory_order_release);
			throw;
		}
		return TavrinResult::OK;
	}
	catch(ArgumentParserExcep& e)
	{
		last_error = "ArgumentParserExcep: " + e.what();
	}
	catch(std::exception& e)
	{
		last_error = std::string("Failed to start the render core: ") + e.what();
	}
	catch(...)
	{
		last_error = "Failed to start the render core.";
	}
	return TavrinResult::FAILED;
}

// Gives no outcome back: whatever the core answers comes through the converter.
void TavrinInterfaceImpl::post(const ThreadMessage& msg)
{
	thread_manager.enqueueMessage(msg);
}

void TavrinInterfaceImpl::buildScene()
{
	// The host develops and saves the final film after a halt: the core serves until it is released.
	post(ServeAfterHaltMessage());
	post(BuildSceneMessage());
}
void TavrinInterfaceImpl::startRendering()
{
	post(StartRenderingMessage());
}
void TavrinInterfaceImpl::pauseRendering()
{
	// The three control calls differ only in the code sent: 0 here, 3 to resume, 1 to terminate.
	post(RenderControlMessage(0));
}
void TavrinInterfaceImpl::resumeRendering()
{
	post(RenderControlMessage(3));
}
void TavrinInterfaceImpl::terminateRendering()
{
	post(RenderControlMessage(1));
}
void TavrinInterfaceImpl::toneMap()
{
	// The core gets pointers to this object's picture and mutex, so both must outlive its thread.
	// The destructor ensures that by ending the thread in its body, before members are destroyed.
	post(ToneMapMessage(&image_mutex, &image));
}
void TavrinInterfaceImpl::saveTavrinImage(const char* path)
{
	post(SaveTVIMessage(path ? path : ""));
}
void TavrinInterfaceImpl::saveEXR(const char* path)
{
	post(SaveEXRMessage(path ? path : ""));
}
void TavrinInterfaceImpl::updateXMLElement(const char* xml)
{
	post(UpdateXMLElementMessage(xml ? xml : ""));
}
void TavrinInterfaceImpl::enableNetworkRendering()
{
	post(EnableNetworkRenderingMessage());
}
void TavrinInterfaceImpl::disableNetworkRendering()
{
	post(DisableNetworkRenderingMessage());
}
void TavrinInterfaceImpl::settingsFileChanged()
{
	post(SettingsFileChanged());
}

// Width and height are locked separately, so the picture can change between the two calls;
// copyBuffer measures it again under its own lock.
uint32_t TavrinInterfaceImpl::getBufferWidth()
{
	Lock lock(image_mutex);
	return image.getWidth();
}

uint32_t TavrinInterfaceImpl::getBufferHeight()
{
	Lock lock(image_mutex);
	return image.getHeight();
}

int TavrinInterfaceImpl::copyBuffer(unsigned char* dest, uint64_t dest_size)
{
	Lock lock(image_mutex);
	// Three bytes per pixel, widened before multiplying: 40000 x 40000 x 3 is 4.8 billion, past 32
	// bits.
	const uint64_t n = (uint64_t)image.getWidth() * image.getHeight() * 3;
	if(n > dest_size)
	{
		last_error = "Buffer too small.";
		return TavrinResult::FAILED;
	}
	// An empty picture succeeds without touching dest.
	if(n != 0)
		std::memcpy(dest, image.getData(), n);
	return TavrinResult::OK;
}

// Holding this keeps the core from adding messages while the host drains. dequeueMessage locks the
// same mutex again, so the mutex must let its holder re-enter.
void TavrinInterfaceImpl::acquireMessageQueueLock()
{
	out_queue.getMutex().acquire();
}
void TavrinInterfaceImpl::releaseMessageQueueLock()
{
	out_queue.getMutex().release();
}
bool TavrinInterfaceImpl::isMessageQueueEmpty()
{
	return out_queue.empty();
}

TavrinMessageInterface* TavrinInterfaceImpl::dequeueMessage()
{
	Lock lock(out_queue.getMutex());
	// Starts as null because null is what the host gets from an empty queue.
	TavrinMessageInterface* msg = nullptr;
	out_queue.unlockedDequeue(msg);
	return msg;
}

// Reached from a core thread through the converter. The queue owns the message until the host
// dequeues it or the destructor deletes it.
void TavrinInterfaceImpl::appendMessage(TavrinMessageInterface* msg)
{
	out_queue.enqueue(msg);
}

// Each value is stored whole but the three are not one unit: a host may read the new sample count
// with the old time.
void TavrinInterfaceImpl::setStats(uint64_t samples, double time_elapsed, double spp)
{
	num_samples.store(samples, std::memory_order_relaxed);
	render_time_elapsed.store(time_elapsed, std::memory_order_relaxed);
	samples_per_pixel.store(spp, std::memory_order_relaxed);
}

// Successful calls do not clear last_error, so the text is of use only after a failure.
TavrinStringInterface* TavrinInterfaceImpl::getLastErrorDescription()
{
	return new TavrinString(last_error);
}

TavrinStringInterface* TavrinInterfaceImpl::getTavrinVersionDescription()
{
	return new TavrinString(tavrinVersionDescription());
}

int TavrinInterfaceImpl::setThreadPriority(int priority)
{
	if(priority == 0)
		post(SetPriorityMessage(MyThread::Priority_Normal));
	else if(priority == -1)
		post(SetPriorityMessage(MyThread::Priority_BelowNormal));
	else
		return TavrinResult::PRIORITY_REFUSED;
	return TavrinResult::OK;
}

// Opens the mesh that the add calls fill until finishMeshDefinition. While one is open another
// start fails and leaves it untouched.
int TavrinInterfaceImpl::startMeshDefinition(const char* name, unsigned int normal_smoothing, unsigned int num_uv_sets,
                                             unsigned int max_num_subdivisions, double subdivide_pixel_threshold,
                                             unsigned int subdivision_smoothing, double subdivide_curvature_threshold,
                                             unsigned int merge_vertices_with_same_pos_and_normal, unsigned int wrap_u,
                                             unsigned int wrap_v, unsigned int view_dependent_subdivision,
                                             double displacement_error_threshold)
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(mesh)
		return TavrinResult::FAILED;
	void* storage = SSE::alignedMalloc(sizeof(RayMesh), 16);
	try
	{
		mesh = new(storage) RayMesh(
		    name ? name : "", normal_smoothing != 0, max_num_subdivisions, subdivide_pixel_threshold,
		    subdivision_smoothing != 0, subdivide_curvature_threshold, merge_vertices_with_same_pos_and_normal != 0,
		    wrap_u != 0, wrap_v != 0, view_dependent_subdivision != 0, displacement_error_threshold);
	}
	catch(...)
	{
		// A throwing constructor does not free storage given to placement new. mesh is still null
		// here, so no half-built mesh stays open.
		SSE::alignedFree(storage);
		throw;
	}
	mesh->setMaxNumTexcoordSets(num_uv_sets);
	// Kept because addUVs must size its tuples to this number.
	num_uv_sets_defined = num_uv_sets;
	return TavrinResult::OK;
}

int TavrinInterfaceImpl::addMaterialUsed(const char* material_name)
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(!mesh)
		return TavrinResult::FAILED;
	mesh->addMaterialUsed(material_name ? material_name : "");
	return TavrinResult::OK;
}

// pos and normal must each point to three floats. A refusal by the mesh becomes a result code, and
// the mesh stays open.
int TavrinInterfaceImpl::addVertex(const float* pos, const float* normal)
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(!mesh)
		return TavrinResult::FAILED;
	try
	{
		mesh->addVertex(Vec3<float>(pos[0], pos[1], pos[2]), Vec3<float>(normal[0], normal[1], normal[2]));
	}
	catch(ModelLoadingStreamHandlerExcep& e)
	{
		last_error = "ModelLoadingStreamHandlerExcep: " + e.what();
		return TavrinResult::FAILED;
	}
	return TavrinResult::OK;
}

// uvs holds 2 x num_pairs floats, u and v alternating.
int TavrinInterfaceImpl::addUVs(const float* uvs, unsigned int num_pairs)
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(!mesh)
		return TavrinResult::FAILED;
	uv_scratch.resize(num_pairs);
	for(unsigned int i = 0; i < num_pairs; ++i)
		uv_scratch[i] = {uvs[2 * i], uvs[2 * i + 1]};
	// The mesh takes one tuple of exactly its number of sets: missing pairs are (0, 0), extra ones ignored.
	std::vector<Vec2<float>> tuple(num_uv_sets_defined, Vec2<float>(0.f, 0.f));
	// With two sets, one pair gives that pair and (0, 0); with three pairs the third is dropped.
	for(unsigned int i = 0; i < num_uv_sets_defined && i < num_pairs; ++i)
		tuple[i] = Vec2<float>(uv_scratch[i].first, uv_scratch[i].second);
	mesh->addUVs(tuple);
	return TavrinResult::OK;
}

int TavrinInterfaceImpl::addTriangle(const unsigned int* vertex_indices, const unsigned int* uv_indices,
                                     unsigned int material_index)
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(!mesh)
		return TavrinResult::FAILED;
	try
	{
		mesh->addTriangle(vertex_indices, uv_indices, material_index);
	}
	catch(ModelLoadingStreamHandlerExcep& e)
	{
		last_error = "ModelLoadingStreamHandlerExcep: " + e.what();
		return TavrinResult::FAILED;
	}
	return TavrinResult::OK;
}

// The index is not compared with the number of sets here; the check in finishMeshDefinition does
// that.
int TavrinInterfaceImpl::addUVSetExposition(const char* uv_set_name, unsigned int uv_set_index)
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(!mesh)
		return TavrinResult::FAILED;
	mesh->addUVSetExposition(uv_set_name ? uv_set_name : "", uv_set_index);
	return TavrinResult::OK;
}

// Closes the open mesh and posts it to the core. If the check refuses it, nothing is posted and
// the mesh stays open, owned by this object.
int TavrinInterfaceImpl::finishMeshDefinition()
{
	if(!isInitialised())
		return TavrinResult::NOT_INITIALISED;
	if(!mesh)
		return TavrinResult::FAILED;
	// The end-of-model check refuses, among others, a UV set exposed past the mesh's sets.
	try
	{
		mesh->endOfModel();
	}
	catch(ModelLoadingStreamHandlerExcep& e)
	{
		last_error = "ModelLoadingStreamHandlerExcep: " + e.what();
		return TavrinResult::FAILED;
	}
	// This reference belongs to finished_meshes and is taken before posting, so the core letting
	// go of its own cannot free a mesh the destructor will still release.
	mesh->incRefCount();
	finished_meshes.push_back(mesh);
	post(InsertMeshMessage(mesh));
	// Ends the add calls for this mesh and lets the next startMeshDefinition succeed.
	mesh = nullptr;
	return TavrinResult::OK;
}
