#pragma once

#include <QImage>
#include <QString>
#include <string>

class QWidget;

// The GUI test environment: one QApplication on the offscreen platform (unless QT_QPA_PLATFORM is
// set, as under xvfb-run), scale factor 1, the C locale, private HOME and XDG folders, the resources
// folder as the working folder, and a message handler that fails the running test on a
// connection warning.
namespace QtTestEnvironment
{
// The staged resources folder the tests run in.
std::string resourcesDir();
// Writes a widget's grab() to <build>/grabs/<name>.png for a person to look at (a failed write fails
// the test) and returns the grab.
QImage saveGrab(QWidget& widget, const QString& name);
// A TCP port on the loopback address that was free a moment ago.
int freeLoopbackPort();
// Whether something accepts a TCP connection on the loopback port.
bool canConnectLoopback(int port);
} // namespace QtTestEnvironment
