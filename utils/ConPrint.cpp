#include "utils/ConPrint.h"

#include "utils/GUIBridge.h"
#include "utils/Lock.h"

#include <cstdio>
#include <iostream>
#include <unistd.h>

Mutex& getPrintMutex()
{
	// Never destroyed: threads that outlive main may still print.
	static Mutex* mutex = new Mutex();
	return *mutex;
}

// Constructed during static initialisation, so no thread races to create it.
[[maybe_unused]] static Mutex& print_mutex_at_start_up = getPrintMutex();

void conPrint(const std::string& text)
{
	Lock lock(getPrintMutex());
	std::cout << text << std::endl;
}

void conPrintStr(const std::string& text)
{
	Lock lock(getPrintMutex());
	std::cout << text;
}

void fatalError(const std::string& text)
{
	{
		Lock lock(getPrintMutex());
		std::cerr << "Fatal Error: " << text << std::endl;
		GUIBridge::showFatalErrorMessage(text);
	}
	exitProcessNow(1);
}

void exitProcessNow(int status)
{
	std::cout.flush();
	std::cerr.flush();
	std::clog.flush();
	std::fflush(nullptr);
	_exit(status);
}
