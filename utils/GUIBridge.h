#pragma once

#include <string>

// The front end's part in a fatal error. Each program installs its handler at start-up: the
// graphical program shows a modal box and returns once it is closed, the console program does
// nothing. fatalError calls showFatalErrorMessage while it holds the print mutex.
class GUIBridge
{
public:
	using FatalErrorHandler = void (*)(const std::string& message);

	// Installs the program's handler; null removes it.
	static void setFatalErrorHandler(FatalErrorHandler handler);

	// Hands the message to the installed handler; without one nothing happens.
	static void showFatalErrorMessage(const std::string& message);
};
