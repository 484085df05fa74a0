#pragma once

#include "graphics/Image.h"
#include "utils/Mutex.h"

#include <cstdint>
#include <vector>

// The film of a render: one float XYZ image of buffer size per light layer and the total sample count.
// mutex guards the total and the layers; users hold it (through Lock) around every read or write of them.
// Lock order: this mutex before the front end's bitmap mutex.
class MasterBuffer
{
public:
	// One zeroed layer image of buffer_w x buffer_h per layer; sample total 0.
	MasterBuffer(unsigned int buffer_w, unsigned int buffer_h, unsigned int num_layers, unsigned int final_w,
	             unsigned int final_h);
	virtual ~MasterBuffer();

	MasterBuffer(const MasterBuffer&) = delete;
	MasterBuffer& operator=(const MasterBuffer&) = delete;

	// Under the mutex: adds samples to the total and layer i of the argument to layer i of the film,
	// for every layer of the argument (layers beyond the film's, and pixels outside it, are skipped).
	void addImages(const std::vector<Image>& layers, double samples);
	// Adds count to the sample total under the mutex.
	void addStats(double count);
	// Sets every pixel of every layer to 0; the total is left alone.
	void zeroBuffers();
	// The total at which the render threads stop (a halt at a sample count); infinity (none) at first.
	void setSampleLimit(double limit);
	// The limit minus the total (0 or less: reached), under the mutex.
	double samplesBeforeLimit();

	// The wall-clock moments (getCurTimeRealSec) of two events that a poll of the film sees late: the first
	// samples added after watchFirstSamples, and the total reaching the sample limit (a limit set at or below the
	// total is reached when it is set). Negative until they happen. Under the mutex.
	void watchFirstSamples();
	double firstSamplesTime();
	double limitReachedTime();

	double getNumSamples() const { return num_samples; }
	void setNumSamples(double n) { num_samples = n; }
	std::vector<Image>& getLayers() { return layers; }
	const std::vector<Image>& getLayers() const { return layers; }
	Mutex& getMutex() { return mutex; }
	uint32_t getFinalWidth() const { return final_width; }
	uint32_t getFinalHeight() const { return final_height; }

private:
	// Notes the moments above after the total grew by samples; the caller holds the mutex.
	void noteSamplesAdded(double samples);

public:
	Mutex mutex;
	std::vector<Image> layers;
	double num_samples;
	double sample_limit;
	bool watching_first_samples = false;
	double first_samples_time = -1.0;
	double limit_reached_time = -1.0;
	uint32_t final_width;
	uint32_t final_height;
};
