#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// A field of /proc/self/status in kB ("VmRSS", "VmHWM", "VmSize"; 0 when missing).
inline long procStatusKB(const char* field)
{
	std::ifstream f("/proc/self/status");
	std::string line;
	const size_t n = std::strlen(field);
	while(std::getline(f, line))
		if(line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
			return std::atol(line.c_str() + n + 1);
	return 0;
}
