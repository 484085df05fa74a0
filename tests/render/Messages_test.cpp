/*
 * Checks two things about the renderer's thread messages: the name each reports through
 * debugName() and what clone() yields. The helper cloneOf makes the clone, compares its dynamic
 * type with the original's and hands it over in a unique_ptr, so the field tests can read the
 * concrete members directly. The tests share no state and start no threads; messages are built,
 * cloned and compared in place.
 */
#include "render/BuildProgressMessage.h"
#include "render/BuildSceneMessage.h"
#include "render/ChangeNodeTypeMessage.h"
#include "render/DisableNetworkRenderingMessage.h"
#include "render/EXRSavedMessage.h"
#include "render/EnableNetworkRenderingMessage.h"
#include "render/ErrorMessage.h"
#include "render/GuiSettingsMessage.h"
#include "render/HaltRequested.h"
#include "render/InsertMeshMessage.h"
#include "render/LogMessage.h"
#include "render/ReloadSettingsMessage.h"
#include "render/RenderControlMessage.h"
#include "render/SaveEXRMessage.h"
#include "render/SaveTVIMessage.h"
#include "render/SceneInfoMessage.h"
#include "render/SetPriorityMessage.h"
#include "render/SettingsFileChanged.h"
#include "render/StartRenderingMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"
#include "render/TVISavedMessage.h"
#include "render/ToneMapMessage.h"
#include "render/ToneMappingDoneMessage.h"
#include "render/UpdateXMLElementMessage.h"

#include <gtest/gtest.h>
#include <memory>
#include <typeinfo>

namespace
{

// Takes ownership of the raw pointer that clone() returns, so each clone is freed when the
// caller's unique_ptr goes. T is deduced from the argument, so the type check is against the class
// written at the call.
template <class T>
std::unique_ptr<T> cloneOf(const T& m)
{
	ThreadMessage* c = m.clone();
	// typeid of a dereferenced polymorphic pointer gives the dynamic type, so a class that merely
	// inherited a parent's clone() would show up here.
	EXPECT_EQ(typeid(*c), typeid(T));
	return std::unique_ptr<T>(static_cast<T*>(c));
}

TEST(Messages, DebugNames)
{
	// Runs parallel to names below: entry i here must report names[i], so add to both arrays at
	// the same position. Null pointers are enough for the arguments, as only the name and the
	// clone are looked at.
	const std::unique_ptr<ThreadMessage> named[] = {std::make_unique<SceneInfoMessage>(1, 2, 3, 4, 5),
	                                                std::make_unique<BuildSceneMessage>(),
	                                                std::make_unique<StartRenderingMessage>(),
	                                                std::make_unique<ToneMapMessage>(nullptr, nullptr),
	                                                std::make_unique<SaveTVIMessage>("p"),
	                                                std::make_unique<SaveEXRMessage>("p"),
	                                                std::make_unique<UpdateXMLElementMessage>("x"),
	                                                std::make_unique<InsertMeshMessage>(nullptr)};
	const char* names[] = {"SceneInfoMessage", "BuildSceneMessage", "StartRenderingMessage",   "ToneMapMessage",
	                       "SaveTVIMessage",   "SaveEXRMessage",    "UpdateXMLElementMessage", "InsertMeshMessage"};
	for(size_t i = 0; i < std::size(names); ++i)
	{
		EXPECT_EQ(named[i]->debugName(), names[i]);
		// The temporary unique_ptr keeps the clone alive until the comparison is done, then frees
		// it.
		EXPECT_EQ(std::unique_ptr<ThreadMessage>(named[i]->clone())->debugName(), names[i]);
	}

	// These types all report the shared name "ThreadMessage", so a receiver can't tell them apart
	// by debugName() and needs their dynamic type.
	const std::unique_ptr<ThreadMessage> unnamed[] = {
	    std::make_unique<LogMessage>("t"),
	    std::make_unique<ErrorMessage>("t"),
	    std::make_unique<StatusMessage>("t"),
	    std::make_unique<BuildProgressMessage>(0.5, "t"),
	    std::make_unique<StatsMessage>(1, 2.0, 3.0),
	    std::make_unique<GuiSettingsMessage>("<gui_settings/>"),
	    std::make_unique<HaltRequested>(),
	    std::make_unique<TVISavedMessage>(),
	    std::make_unique<EXRSavedMessage>(),
	    std::make_unique<ToneMappingDoneMessage>(),
	    std::make_unique<RenderControlMessage>(3),
	    std::make_unique<SetPriorityMessage>(MyThread::Priority_BelowNormal),
	    std::make_unique<EnableNetworkRenderingMessage>(),
	    std::make_unique<DisableNetworkRenderingMessage>(),
	    std::make_unique<SettingsFileChanged>()};
	for(const auto& m : unnamed)
	{
		// The type name is printed on failure because the expected string is the same for every
		// entry.
		EXPECT_EQ(m->debugName(), "ThreadMessage") << typeid(*m).name();
		EXPECT_EQ(typeid(*std::unique_ptr<ThreadMessage>(m->clone())), typeid(*m));
	}
}

TEST(Messages, ClonesCopyEveryField)
{
	EXPECT_EQ(cloneOf(LogMessage("log\n"))->text, "log\n");
	EXPECT_EQ(cloneOf(ErrorMessage("err"))->text, "err");
	EXPECT_EQ(cloneOf(StatusMessage("status"))->text, "status");
	EXPECT_EQ(cloneOf(GuiSettingsMessage("<gui_settings/>"))->xml, "<gui_settings/>");
	EXPECT_EQ(cloneOf(UpdateXMLElementMessage("<a/>"))->xml, "<a/>");
	EXPECT_EQ(cloneOf(RenderControlMessage(2))->code, 2);
	EXPECT_EQ(cloneOf(ChangeNodeTypeMessage(1))->node_type, 1);
	EXPECT_EQ(cloneOf(SetPriorityMessage(MyThread::Priority_BelowNormal))->priority, MyThread::Priority_BelowNormal);

	// The original is a temporary that is gone after this statement, so the checks below read the
	// clone alone. Exact comparison of doubles is right here, since a copy does no arithmetic.
	const auto progress = cloneOf(BuildProgressMessage(0.4, "Building world."));
	EXPECT_EQ(progress->fraction, 0.4);
	EXPECT_EQ(progress->text, "Building world.");

	// The sample count is above 2^32 (4294967296), so a clone that passed it through 32 bits would
	// fail.
	const auto stats = cloneOf(StatsMessage(12345678901234ull, 2.5, 16.25));
	EXPECT_EQ(stats->total_samples, 12345678901234ull);
	EXPECT_EQ(stats->time_elapsed, 2.5);
	EXPECT_EQ(stats->samples_per_pixel, 16.25);

	// Five different values, so two counts swapped in the constructor or the clone are noticed.
	const auto info = cloneOf(SceneInfoMessage(1, 2, 3, 4, 5));
	EXPECT_EQ(info->num_light_layers, 1u);
	EXPECT_EQ(info->num_objects, 2u);
	EXPECT_EQ(info->num_dynamic_objects, 3u);
	EXPECT_EQ(info->num_unique_triangles, 4u);
	EXPECT_EQ(info->num_triangles, 5u);
}

TEST(Messages, ClonesShareTargetsButOwnTheirStrings)
{
	// Pointers are copied, never the objects behind them.
	int lock_stand_in = 0, bitmap_stand_in = 0, mesh_stand_in = 0;
	// The addresses of local ints serve as pointer values only: nothing may lock, read or delete
	// through them, including the messages' destructors.
	const ToneMapMessage tone_map(reinterpret_cast<Mutex*>(&lock_stand_in),
	                              reinterpret_cast<Bitmap*>(&bitmap_stand_in));
	const auto tone_map_clone = cloneOf(tone_map);
	EXPECT_EQ(tone_map_clone->bitmap_mutex, tone_map.bitmap_mutex);
	EXPECT_EQ(tone_map_clone->bitmap, tone_map.bitmap);
	EXPECT_EQ(cloneOf(InsertMeshMessage(reinterpret_cast<RayMesh*>(&mesh_stand_in)))->mesh,
	          reinterpret_cast<RayMesh*>(&mesh_stand_in));

	// Held on the heap so that it can be destroyed before the clone's path is read, which shows
	// that the clone doesn't depend on the original's lifetime.
	auto original = std::make_unique<SaveTVIMessage>("/renders/a.tvi");
	const auto clone = cloneOf(*original);
	original.reset();
	EXPECT_EQ(clone->path, "/renders/a.tvi");
	EXPECT_EQ(cloneOf(SaveEXRMessage("/renders/a.exr"))->path, "/renders/a.exr");
}

} // namespace
