/*
 * Carries values from the render core to the host as small objects: each class copies what it is
 * given at construction, reports a type code and hands the values back through const getters. The
 * receiver looks at getType() first and then casts to the interface that belongs to the code, as
 * MainWindow::drainMessages does with static_cast, so a class's code and its base interface have
 * to agree. The values stay as they were set, so the thread that dequeues a message needs no lock
 * on the message itself.
 */
#pragma once

#include "qt/interface/TavrinMessageInterface.h"

#include <string>

// The implementations of the interface messages: plain copies of the core's values.

class TavrinMessage final : public TavrinMessageInterface
{
public:
	// The caller picks the code, so this class suits codes whose receiver reads nothing more, such
	// as TONE_MAPPING_DONE. With a code that has its own interface, such as LOG, the receiver's
	// static_cast would treat this object as a class it is not.
	explicit TavrinMessage(Type type_)
	    : type(type_)
	{
	}
	Type getType() const override { return type; }

private:
	Type type;
};

class TavrinLogMessage final : public TavrinLogMessageInterface
{
public:
	explicit TavrinLogMessage(const std::string& text_)
	    : text(text_)
	{
	}
	Type getType() const override { return LOG; }
	// The pointer belongs to text and dies with the message, so a receiver that needs the words
	// later copies them first.
	const char* getMessage() const override { return text.c_str(); }

private:
	std::string text;
};

class TavrinErrorMessage final : public TavrinErrorMessageInterface
{
public:
	explicit TavrinErrorMessage(const std::string& text_)
	    : text(text_)
	{
	}
	Type getType() const override { return ERROR_MSG; }
	const char* getMessage() const override { return text.c_str(); }

private:
	std::string text;
};

class TavrinGUISettingsMessage final : public TavrinGUISettingsMessageInterface
{
public:
	explicit TavrinGUISettingsMessage(const std::string& xml_)
	    : xml(xml_)
	{
	}
	Type getType() const override { return GUI_SETTINGS; }
	const char* getXML() const override { return xml.c_str(); }

private:
	std::string xml;
};

class TavrinEventMessage final : public TavrinEventMessageInterface
{
public:
	explicit TavrinEventMessage(EventType event_type_)
	    : event_type(event_type_)
	{
	}
	Type getType() const override { return EVENT; }
	EventType getEventType() const override { return event_type; }

private:
	EventType event_type;
};

class TavrinClientConnectedMessage final : public TavrinClientConnectedMessageInterface
{
public:
	TavrinClientConnectedMessage(const std::string& key_, const std::string& description_, float samples_per_sec_)
	    : key(key_)
	    , description(description_)
	    , samples_per_sec(samples_per_sec_)
	{
	}
	Type getType() const override { return CLIENT_CONNECTED; }
	const char* clientKey() const override { return key.c_str(); }
	const char* clientDescription() const override { return description.c_str(); }
	float samplesPerSec() const override { return samples_per_sec; }

private:
	std::string key;
	std::string description;
	float samples_per_sec;
};

class TavrinClientDisconnectedMessage final : public TavrinClientDisconnectedMessageInterface
{
public:
	explicit TavrinClientDisconnectedMessage(const std::string& key_)
	    : key(key_)
	{
	}
	Type getType() const override { return CLIENT_DISCONNECTED; }
	const char* clientKey() const override { return key.c_str(); }

private:
	std::string key;
};

class TavrinStatusMessage final : public TavrinStatusMessageInterface
{
public:
	explicit TavrinStatusMessage(const std::string& status_)
	    : status(status_)
	{
	}
	Type getType() const override { return STATUS; }
	const char* getStatus() const override { return status.c_str(); }

private:
	std::string status;
};

class TavrinProgressMessage final : public TavrinProgressMessageInterface
{
public:
	TavrinProgressMessage(const std::string& text_, double fraction_)
	    : text(text_)
	    , fraction(fraction_)
	{
	}
	Type getType() const override { return PROGRESS; }
	const char* getProgressMessage() const override { return text.c_str(); }
	// drainMessages multiplies this by the progress bar's maximum: 0.25 on a bar that ends at 100
	// shows 25.
	double getProgressFraction() const override { return fraction; }

private:
	std::string text;
	double fraction;
};

class TavrinTraceRayDoneMessage final : public TavrinTraceRayDoneMessageInterface
{
public:
	explicit TavrinTraceRayDoneMessage(double distance_)
	    : distance(distance_)
	{
	}
	Type getType() const override { return TRACE_RAY_DONE; }
	double getDistance() const override { return distance; }

private:
	double distance;
};

// The constructor takes the layer count first; the fields hold the dynamic objects first.
class TavrinSceneInfoMessage final : public TavrinSceneInfoMessageInterface
{
public:
	// Five counts of the same type follow one another, so a swapped pair still compiles.
	// TavrinSceneInfoMessage(2, 10, 3, 500, 4000) means 2 layers, 10 objects, 3 dynamic objects,
	// 500 unique triangles and 4000 triangles in total.
	TavrinSceneInfoMessage(uint32_t num_layers_, uint32_t num_objects_, uint32_t num_dynamic_objects_,
	                       uint32_t num_unique_triangles_, uint32_t total_num_triangles_)
	    : num_dynamic_objects(num_dynamic_objects_)
	    , num_layers(num_layers_)
	    , num_objects(num_objects_)
	    , num_unique_triangles(num_unique_triangles_)
	    , total_num_triangles(total_num_triangles_)
	{
	}
	Type getType() const override { return SCENE_INFO; }
	uint32_t getNumDynamicObjects() const override { return num_dynamic_objects; }
	uint32_t getNumLayers() const override { return num_layers; }
	uint32_t getNumObjects() const override { return num_objects; }
	uint32_t getNumUniqueTriangles() const override { return num_unique_triangles; }
	uint32_t getTotalNumTriangles() const override { return total_num_triangles; }

private:
	uint32_t num_dynamic_objects;
	uint32_t num_layers;
	uint32_t num_objects;
	uint32_t num_unique_triangles;
	uint32_t total_num_triangles;
};
