#pragma once

#include <iostream>
#include <mutex>
#include <string>

// Writes text and a line end to standard output while holding the process-wide print mutex.
inline std::mutex& conPrintMutex()
{
	static std::mutex mutex;
	return mutex;
}

inline void conPrint(const std::string& text)
{
	std::lock_guard<std::mutex> lock(conPrintMutex());
	std::cout << text << std::endl;
}
