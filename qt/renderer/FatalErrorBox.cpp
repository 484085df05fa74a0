/*
 * Shows a modal error box from whatever thread calls show() and holds that thread until the box is
 * closed. On the application's own thread the box runs directly; from another thread it is queued
 * there, and a shared Pending record tells the caller first that it has started and then that it
 * is done.
 */
#include "qt/renderer/FatalErrorBox.h"

#include "qt/QtUtils.h"
#include "utils/GUIBridge.h"

#include <QApplication>
#include <QErrorMessage>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace FatalErrorBox
{
namespace
{
void showOnThisThread(const std::string& message)
{
	QErrorMessage box(nullptr);
	box.setWindowTitle("Error, Tavrin will close.");
	box.setModal(true);
	box.showMessage(QString::fromLatin1("Error, Tavrin will close: ") +
	                QString::fromLatin1(message.data(), (qsizetype)message.size()));
	QtUtils::runDialog(box);
}

// Held by both the waiting caller and the queued call through a shared_ptr: after a time-out the
// caller is gone, yet the lambda may still run later and lock this mutex.
struct Pending
{
	std::mutex mutex;
	std::condition_variable cond;
	bool started = false;
	bool done = false;
};
} // namespace

void show(const std::string& message)
{
	QCoreApplication* app = QCoreApplication::instance();
	if(!app)
		return;
	if(QThread::currentThread() == app->thread())
	{
		showOnThisThread(message);
		return;
	}
	auto pending = std::make_shared<Pending>();
	QMetaObject::invokeMethod(
	    app,
	    [pending, message]()
	    {
		    {
			    std::lock_guard<std::mutex> lock(pending->mutex);
			    pending->started = true;
		    }
		    pending->cond.notify_all();
		    showOnThisThread(message);
		    {
			    std::lock_guard<std::mutex> lock(pending->mutex);
			    pending->done = true;
		    }
		    pending->cond.notify_all();
	    },
	    Qt::QueuedConnection);
	std::unique_lock<std::mutex> lock(pending->mutex);
	if(!pending->cond.wait_for(lock, std::chrono::seconds(5), [&] { return pending->started; }))
		return;
	pending->cond.wait(lock, [&] { return pending->done; });
}

void install()
{
	GUIBridge::setFatalErrorHandler(&show);
}
} // namespace FatalErrorBox
