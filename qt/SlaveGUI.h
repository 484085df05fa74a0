#pragma once

#include "qt/renderer/TavrinInterfaceHandle.h"
#include "utils/ArgumentParser.h"

#include <QMainWindow>
#include <fstream>
#include <string>

class QPlainTextEdit;
class QTimer;

// The window of a network slave ("-n s"): runs the slave core behind one interface object and shows
// its log. Errors from the core are logged with "Error: " and shown in a box. GUI thread only.
class SlaveGUI final : public QMainWindow
{
	Q_OBJECT
public:
	SlaveGUI(const std::string& base_dir, const std::string& appdata_dir, const ArgumentParser& args);
	~SlaveGUI() override;

	void appendMessageToLogWindow(const std::string& text);

	QPlainTextEdit* renderProgressPlainTextEdit = nullptr;
	QTimer* timer = nullptr;
	TavrinInterface* getInterface() const { return interface.get(); }

public Q_SLOTS:
	void onTimerEvent();

private:
	TavrinInterfaceHandle interface;
	int log_message_count = 0;
	std::ofstream logfile;
	bool in_tick = false;
};
