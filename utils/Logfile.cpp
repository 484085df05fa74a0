/*
 * Keeps one text file open for the object's lifetime and adds formatted or plain text to it; each
 * operation first checks that opening succeeded.
 */
#include "utils/Logfile.h"

#include <cstdarg>
#include <cstring>

Logfile::Logfile(const char* path)
    : file(std::fopen(path, "w"))
{
}

Logfile::Logfile(const std::string& path)
    : Logfile(path.c_str())
{
}

Logfile::~Logfile()
{
	if(file)
		std::fclose(file);
}

void Logfile::write(const char* format, ...)
{
	// A buffer per call, so that several threads may write at once.
	char buf[1024];
	va_list args;
	va_start(args, format);
	// The result is the length before cutting, so it can exceed the buffer; the write below
	// therefore measures the stored text with strlen.
	const int n = std::vsnprintf(buf, sizeof(buf), format, args);
	va_end(args);
	if(n < 0)
		return;
	if(file)
		std::fwrite(buf, 1, std::strlen(buf), file);
}

void Logfile::write(const std::string& text)
{
	if(file)
		std::fwrite(text.data(), 1, text.size(), file);
}

void Logfile::flushWrites()
{
	if(file)
		std::fflush(file);
}
