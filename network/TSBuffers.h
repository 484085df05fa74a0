#pragma once

#include "graphics/Image.h"
#include "utils/Mutex.h"

#include <vector>

// The receive buffer of one listener, shared by its proxies: one image per layer of the frame being
// received. A proxy holds mutex from the first pixel byte of a frame until the frame is merged, so
// frames from different slaves arrive one after the other. Lock order: mutex before the film's.
class TSBuffers
{
public:
	std::vector<Image> buffers;
	Mutex mutex;
};
