/*
 * Runs a network slave behind a log window: it builds the widgets, starts the core through its
 * interface and then polls the core's message queue. The constructor's order matters: Networking
 * is installed first, then the interface is created, initialised and given the command line. If
 * either of the last two steps fails, an error box is shown and the constructor returns without
 * timer or log file. After that, onTimerEvent() moves waiting messages to log.txt, the log window
 * or an error box.
 */
#include "qt/SlaveGUI.h"

#include "qt/QtUtils.h"
#include "qt/interface/TavrinMessageInterface.h"
#include "qt/renderer/GuiHooks.h"
#include "render/Settings.h"
#include "utils/Clock.h"
#include "utils/Exception.h"
#include "utils/FileUtils.h"
#include "utils/Networking.h"
#include "utils/Singleton.h"

#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <vector>

namespace
{
// Copies the text before the object may be destroyed; a reference count of 0 means that this
// caller has to destroy it, through the object's own procedure.
std::string takeString(TavrinStringInterface* s)
{
	const std::string text = s->getString();
	if(s->getRefCount() == 0)
		s->getDestroyInstanceProc()(s);
	return text;
}
} // namespace

SlaveGUI::SlaveGUI(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args)
    : QMainWindow(nullptr)
{
	setObjectName("SlaveGUIMainWindow");
	resize(660, 475);
	setWindowTitle(QCoreApplication::translate("SlaveGUIMainWindow", "Tavrin Network Slave"));
	auto* central = new QWidget(this);
	central->setObjectName("centralwidget");
	auto* outer = new QVBoxLayout(central);
	outer->setObjectName("verticalLayout_2");
	auto* frame = new QFrame(central);
	frame->setObjectName("frame");
	frame->setFrameShape(QFrame::StyledPanel);
	frame->setFrameShadow(QFrame::Raised);
	auto* inner = new QVBoxLayout(frame);
	inner->setObjectName("verticalLayout");
	auto* label = new QLabel(QCoreApplication::translate("SlaveGUIMainWindow", "Log:"), frame);
	label->setObjectName("label_3");
	inner->addWidget(label);
	renderProgressPlainTextEdit = new QPlainTextEdit(frame);
	renderProgressPlainTextEdit->setObjectName("renderProgressPlainTextEdit");
	renderProgressPlainTextEdit->setReadOnly(true);
	renderProgressPlainTextEdit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	inner->addWidget(renderProgressPlainTextEdit);
	outer->addWidget(frame);
	setCentralWidget(central);
	auto* menubar = new QMenuBar(this);
	menubar->setObjectName("menubar");
	menubar->setGeometry(0, 0, 660, 22);
	setMenuBar(menubar);
	auto* statusbar = new QStatusBar(this);
	statusbar->setObjectName("statusbar");
	setStatusBar(statusbar);
	// Matches slots to children by object name, so it comes after the setObjectName() calls.
	QMetaObject::connectSlotsByName(this);

	Singleton<Networking>::install(std::make_unique<Networking>());

	{
		TavrinInterfaceHandle fresh(GuiHooks::createInterface());
		interface.assign(fresh.get());
	}
	if(interface->initialise(base_dir.c_str(), appdata_dir.c_str()) != 0)
	{
		QtUtils::showErrorMessageDialog(
		    "Tavrin Initialisation failed: " + takeString(interface->getLastErrorDescription()), this);
		return;
	}
	const std::vector<std::string> argv = args.getArgs();
	// The pointers refer to the strings in argv, which must stay unchanged until executeCommand()
	// returns.
	std::vector<const char*> cargs;
	for(const std::string& s : argv)
		cargs.push_back(s.c_str());
	if(interface->executeCommand(cargs.data(), (unsigned int)cargs.size()) != 0)
	{
		QtUtils::showErrorMessageDialog(
		    "Tavrin Initialisation failed: " + takeString(interface->getLastErrorDescription()), this);
		return;
	}

	timer = new QTimer(this);
	connect(timer, &QTimer::timeout, this, &SlaveGUI::onTimerEvent);
	timer->start(200);

	try
	{
		// The parsed record is not kept here; the call reports unreadable settings, and the start
		// goes on after the box.
		Settings::parseSettings(base_dir, appdata_dir);
	}
	catch(Tavrin::Exception& e)
	{
		QtUtils::showErrorMessageDialog("Error while reading network settings: " + e.what(), nullptr);
	}
	// Null, as this window has no check box to tick.
	QtUtils::setProcessPriority(args, nullptr);

	// Appending keeps the log of earlier runs.
	logfile.open(FileUtils::join(appdata_dir, "log.txt"), std::ios::out | std::ios::app);
	logfile << "=============================Tavrin Started======================================="
	        << "\n";
	logfile << getAsciiTime() << "\n";
	logfile.flush();
}

SlaveGUI::~SlaveGUI()
{
	// Released by hand because members are destroyed only after this body, when Networking would
	// already be gone.
	interface.release();
	Singleton<Networking>::destroy();
}

void SlaveGUI::onTimerEvent()
{
	// An error box runs its own event loop, in which the timer fires again. Without in_tick a
	// nested call would log newer messages before the rest of this batch.
	if(!interface || in_tick)
		return;
	in_tick = true;
	// Moved out under the lock, acted on after it: the core never waits while an error box is open.
	std::vector<std::unique_ptr<TavrinMessageInterface>> batch;
	interface->acquireMessageQueueLock();
	// The batch owns the messages, so the text pointers used below stay valid until the tick ends.
	while(!interface->isMessageQueueEmpty())
		batch.emplace_back(interface->dequeueMessage());
	interface->releaseMessageQueueLock();
	for(const auto& msg : batch)
	{
		if(!msg)
			continue;
		if(msg->getType() == TavrinMessageInterface::ERROR_MSG)
		{
			const char* text = static_cast<TavrinErrorMessageInterface*>(msg.get())->getMessage();
			// std::endl flushes, so the error is in the file before the box waits for the user.
			logfile << "Error: " << text << std::endl;
			QtUtils::showErrorMessageDialog(QtUtils::toQString(text), this);
		}
		else if(msg->getType() == TavrinMessageInterface::LOG)
		{
			const char* text = static_cast<TavrinLogMessageInterface*>(msg.get())->getMessage();
			logfile << text;
			appendMessageToLogWindow(text);
		}
	}
	// What reached the window is in log.txt too, whatever ends the program next (a signal included).
	logfile.flush();
	in_tick = false;
}

void SlaveGUI::appendMessageToLogWindow(const std::string& text)
{
	// Counts messages, not lines: once the count is 5001, the next message clears the window and
	// starts it afresh. log.txt is not affected.
	if(log_message_count > 5000)
	{
		renderProgressPlainTextEdit->clear();
		log_message_count = 0;
	}
	// A click in the window moves the cursor, and the text is inserted at the cursor.
	// insertPlainText() adds no line break, so messages must bring their own.
	renderProgressPlainTextEdit->moveCursor(QTextCursor::End);
	renderProgressPlainTextEdit->insertPlainText(QtUtils::toQString(text));
	++log_message_count;
}
