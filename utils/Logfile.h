#pragma once

#include <cstdio>
#include <string>

// A text log file, created or truncated when opened. When the file cannot be opened, writes are lost.
class Logfile
{
public:
	explicit Logfile(const char* path);
	explicit Logfile(const std::string& path);
	~Logfile();

	Logfile(const Logfile&) = delete;
	Logfile& operator=(const Logfile&) = delete;

	// printf-style; text beyond 1023 characters is cut.
	void write(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void write(const std::string& text);
	void flushWrites();

private:
	FILE* file;
};
