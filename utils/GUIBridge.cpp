/*
 * Keeps the fatal-error handler in an atomic, so threads may install and call it concurrently.
 */
#include "utils/GUIBridge.h"

#include <atomic>

namespace
{
std::atomic<GUIBridge::FatalErrorHandler> fatal_error_handler{nullptr};
} // namespace

void GUIBridge::setFatalErrorHandler(FatalErrorHandler handler)
{
	fatal_error_handler.store(handler);
}

void GUIBridge::showFatalErrorMessage(const std::string& message)
{
	// Loaded once, so the pointer tested is the one called.
	const FatalErrorHandler handler = fatal_error_handler.load();
	if(handler)
		handler(message);
}
