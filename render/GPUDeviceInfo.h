#pragma once

#include <cstdint>
#include <string>

// One GPU device as the graphical program's device selection lists it. Nothing in this system
// discovers devices, so the list stays empty.
struct gpuDeviceInfo
{
	int device_number = 0;
	std::string name;
	int compute_model_major = 0;
	int compute_model_minor = 0;
	uint64_t memory_size = 0; // bytes; shown in MB (divided by 2^20)
	int compute_units = 0;
	int core_clock = 0;                 // kHz; shown in MHz (divided by 1000)
	bool compute_model_present = false; // the compute model is shown only when set
};
