#pragma once

#include "utils/ThreadMessage.h"

class Bitmap;
class Mutex;

// Command: tone-map the film into the front end's 8-bit RGB picture while holding its lock. The
// front end owns both; clones point at the same objects.
class ToneMapMessage final : public ThreadMessage
{
public:
	ToneMapMessage(Mutex* bitmap_mutex_, Bitmap* bitmap_)
	    : bitmap_mutex(bitmap_mutex_)
	    , bitmap(bitmap_)
	{
	}

	ThreadMessage* clone() const override { return new ToneMapMessage(bitmap_mutex, bitmap); }
	std::string debugName() const override { return "ToneMapMessage"; }

	Mutex* bitmap_mutex;
	Bitmap* bitmap;
};
