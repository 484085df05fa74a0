#pragma once

#include <string>

// The graphical program's fatal-error box: "Error, Tavrin will close: " + message (bytes taken as
// Latin-1), titled "Error, Tavrin will close.". Callable from any thread: off the GUI thread the box
// is shown by the GUI thread and the caller waits until it is closed, giving up when the GUI thread
// does not pick it up within a few seconds (it may be joining the calling thread).
namespace FatalErrorBox
{
void show(const std::string& message);
// Installs show as the GUIBridge fatal-error handler.
void install();
} // namespace FatalErrorBox
