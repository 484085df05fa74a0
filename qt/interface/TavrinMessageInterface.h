#pragma once

#include <cstdint>

// The messages the render core sends to the host through the embedding interface, by type code:
// 0 log, 1 error, 2 tone mapping done, 3 GUI settings XML, 4 event, 5 client connected,
// 6 client disconnected, 7 status, 8 build progress, 9 trace-ray done, 10 scene info.
// Strings stay valid while the message lives; the host deletes each message it dequeues.
class TavrinMessageInterface
{
public:
	enum Type : int32_t
	{
		LOG = 0,
		ERROR_MSG = 1,
		TONE_MAPPING_DONE = 2,
		GUI_SETTINGS = 3,
		EVENT = 4,
		CLIENT_CONNECTED = 5,
		CLIENT_DISCONNECTED = 6,
		STATUS = 7,
		PROGRESS = 8,
		TRACE_RAY_DONE = 9,
		SCENE_INFO = 10
	};

	virtual ~TavrinMessageInterface() {}
	virtual Type getType() const = 0;
};

class TavrinLogMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* getMessage() const = 0;
};

class TavrinErrorMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* getMessage() const = 0;
};

class TavrinGUISettingsMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* getXML() const = 0;
};

class TavrinEventMessageInterface : public TavrinMessageInterface
{
public:
	enum EventType : int32_t
	{
		TVI_SAVED = 0,
		HALT = 1,
		EXR_SAVED = 2
	};
	virtual EventType getEventType() const = 0;
};

class TavrinClientConnectedMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* clientKey() const = 0;
	virtual const char* clientDescription() const = 0;
	virtual float samplesPerSec() const = 0;
};

class TavrinClientDisconnectedMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* clientKey() const = 0;
};

class TavrinStatusMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* getStatus() const = 0;
};

class TavrinProgressMessageInterface : public TavrinMessageInterface
{
public:
	virtual const char* getProgressMessage() const = 0;
	virtual double getProgressFraction() const = 0;
};

class TavrinTraceRayDoneMessageInterface : public TavrinMessageInterface
{
public:
	virtual double getDistance() const = 0;
};

class TavrinSceneInfoMessageInterface : public TavrinMessageInterface
{
public:
	virtual uint32_t getNumDynamicObjects() const = 0;
	virtual uint32_t getNumLayers() const = 0;
	virtual uint32_t getNumObjects() const = 0;
	virtual uint32_t getNumUniqueTriangles() const = 0;
	virtual uint32_t getTotalNumTriangles() const = 0;
};
