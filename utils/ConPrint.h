#pragma once

#include "utils/Mutex.h"

#include <string>

// Console output of the whole process. conPrint, conPrintStr and fatalError hold one process-wide
// print mutex, so the text of each call reaches standard output (or standard error) whole, whatever
// thread makes it. Every other writer of console lines takes the same mutex (getPrintMutex).

// The process-wide print mutex (recursive).
Mutex& getPrintMutex();

// The text and a line end on standard output, flushed.
void conPrint(const std::string& text);

// The text on standard output, without line end and without flushing.
void conPrintStr(const std::string& text);

// An error after which the process cannot go on: "Fatal Error: " + text on standard error, then the
// program's fatal-error hook (GUIBridge), then the process ends with exit status 1. Never returns.
[[noreturn]] void fatalError(const std::string& text);

// Ends the process at once with the status: flushes standard output, standard error and every C
// stream, then leaves without running static destructors, which other threads may still rely on.
[[noreturn]] void exitProcessNow(int status);
