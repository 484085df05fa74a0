/*
 * Takes ownership of a core report, picks the matching interface message by the report's dynamic
 * type and appends it to the owner's queue. Statistics bypass the queue and overwrite the owner's
 * counters, which the host polls. The report is deleted at the end of the call whether or not it
 * produced a message.
 */
#include "qt/interface/DriverMessageConverter.h"

#include "network/ClientConnectedMessage.h"
#include "network/ClientDisconnectedMessage.h"
#include "qt/interface/TavrinInterfaceImpl.h"
#include "qt/interface/TavrinMessages.h"
#include "qt/interface/TraceRayDoneMessage.h"
#include "render/BuildProgressMessage.h"
#include "render/EXRSavedMessage.h"
#include "render/ErrorMessage.h"
#include "render/GuiSettingsMessage.h"
#include "render/HaltRequested.h"
#include "render/LogMessage.h"
#include "render/SceneInfoMessage.h"
#include "render/StatsMessage.h"
#include "render/StatusMessage.h"
#include "render/TVISavedMessage.h"
#include "render/ToneMappingDoneMessage.h"

#include <memory>

namespace
{
// Gives a new message that the caller must pass on, or null when there is nothing to queue. The
// first matching cast wins, so a report type derived from another one listed here has to be tested
// before its base.
TavrinMessageInterface* convert(ThreadMessage* msg, TavrinInterfaceImpl& owner)
{
	if(dynamic_cast<ToneMappingDoneMessage*>(msg))
		return new TavrinMessage(TavrinMessageInterface::TONE_MAPPING_DONE);
	if(auto* m = dynamic_cast<StatsMessage*>(msg))
	{
		// Frequent reports replace the previous numbers, so they do not pile up in the queue while
		// the host is slow to drain it.
		owner.setStats(m->total_samples, m->time_elapsed, m->samples_per_pixel);
		return nullptr;
	}
	if(auto* m = dynamic_cast<LogMessage*>(msg))
		return new TavrinLogMessage(m->text);
	if(auto* m = dynamic_cast<StatusMessage*>(msg))
		return new TavrinStatusMessage(m->text);
	if(auto* m = dynamic_cast<ErrorMessage*>(msg))
		return new TavrinErrorMessage(m->text);
	if(auto* m = dynamic_cast<GuiSettingsMessage*>(msg))
		return new TavrinGUISettingsMessage(m->xml);
	// This report and the next two are passed on by type alone, as an event code.
	if(dynamic_cast<TVISavedMessage*>(msg))
		return new TavrinEventMessage(TavrinEventMessageInterface::TVI_SAVED);
	if(dynamic_cast<EXRSavedMessage*>(msg))
		return new TavrinEventMessage(TavrinEventMessageInterface::EXR_SAVED);
	if(dynamic_cast<HaltRequested*>(msg))
		return new TavrinEventMessage(TavrinEventMessageInterface::HALT);
	if(auto* m = dynamic_cast<ClientConnectedMessage*>(msg))
		return new TavrinClientConnectedMessage(m->key, m->description, m->samples_per_sec);
	if(auto* m = dynamic_cast<ClientDisconnectedMessage*>(msg))
		return new TavrinClientDisconnectedMessage(m->key);
	if(auto* m = dynamic_cast<BuildProgressMessage*>(msg))
		return new TavrinProgressMessage(m->text, m->fraction);
	if(auto* m = dynamic_cast<TraceRayDoneMessage*>(msg))
		return new TavrinTraceRayDoneMessage(m->distance);
	if(auto* m = dynamic_cast<SceneInfoMessage*>(msg))
		return new TavrinSceneInfoMessage(m->num_light_layers, m->num_objects, m->num_dynamic_objects,
		                                  m->num_unique_triangles, m->num_triangles);
	// A type not listed above is dropped without notice; a new report type needs its own branch to
	// reach the host.
	return nullptr;
}
} // namespace

void DriverMessageConverter::handleMessage(ThreadMessage* msg)
{
	if(!msg)
		return;
	// Held before converting, so the report is freed even if building the message throws.
	std::unique_ptr<ThreadMessage> owned(msg);
	if(TavrinMessageInterface* out = convert(msg, *owner))
		owner->appendMessage(out);
}
