#pragma once

#include "FakeTavrinInterface.h"
#include "QtTestEnvironment.h"
#include "qt/QtUtils.h"
#include "qt/renderer/GuiHooks.h"
#include "qt/renderer/MainWindow.h"
#include "render/TopLevelDriver.h"

#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextEdit>
#include <deque>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

// Failure messages show texts, not their bytes.
inline void PrintTo(const QString& s, std::ostream* os)
{
	*os << '"' << s.toStdString() << '"';
}

// The main window over a fake interface and clock, with every box and file dialog scripted: boxes
// are recorded as "title|text" (the text of a message box, or of an error box) and answered with
// dialog_answer; file dialogs are recorded in file_dialogs and answered from file_answers (cancel
// when it runs out), a save dialog's selected filter from filter_answers (unchanged when empty).
class MainWindowTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		QSettings("Tavrin", "Tavrin Renderer").clear();
		FakeTavrinInterface::last = nullptr;
		GuiHooks::setInterfaceFactory(
		    []
		    {
			    auto* f = new FakeTavrinInterface();
			    FakeTavrinInterface::last = f;
			    return f;
		    });
		GuiHooks::setClock([this] { return now; });
		QtUtils::setDialogRunner(
		    [this](QDialog& d)
		    {
			    QString text = d.windowTitle();
			    if(auto* box = qobject_cast<QMessageBox*>(&d))
				    text += "|" + box->text();
			    else if(QTextEdit* edit = d.findChild<QTextEdit*>())
				    text += "|" + edit->toPlainText();
			    dialogs << text;
			    dialog_objects.push_back(&d);
			    return dialog_answer;
		    });
		QtUtils::setPriorityHook([](PlatformUtils::ProcessPriority) {});
		GuiHooks::setFileDialog(
		    [this](GuiHooks::FileDialogKind kind, QWidget*, const QString& caption, const QString& dir,
		           const QString& filter, QString* selected)
		    {
			    file_dialogs.push_back({kind, caption, dir, filter, selected ? *selected : QString()});
			    if(selected && !filter_answers.empty())
			    {
				    *selected = filter_answers.front();
				    filter_answers.pop_front();
			    }
			    if(file_answers.empty())
				    return QString();
			    const QString a = file_answers.front();
			    file_answers.pop_front();
			    return a;
		    });
		appdata = tmp.path().toStdString() + "/appdata";
		QDir().mkpath(QString::fromStdString(appdata));
	}
	void TearDown() override
	{
		window.reset();
		GuiHooks::setInterfaceFactory({});
		GuiHooks::setClock({});
		GuiHooks::setFileDialog({});
		GuiHooks::setReveal({});
		QtUtils::setDialogRunner({});
		QtUtils::setPriorityHook({});
		EXPECT_EQ(0, FakeTavrinInterface::alive);
	}

	MainWindow& make(std::vector<std::string> argv = {"tavrin"})
	{
		window =
		    std::make_unique<MainWindow>(QtTestEnvironment::resourcesDir(), appdata, TopLevelDriver::parseArgs(argv));
		window->initialize();
		dialogs.clear();
		return *window;
	}

	// A window rendering the minimal scene over a fresh fake interface.
	MainWindow& makeRendering();

	std::string writeScene(const std::string& name, const std::string& body)
	{
		const std::string path = tmp.path().toStdString() + "/" + name;
		std::ofstream(path) << body;
		return path;
	}

	FakeTavrinInterface& fake() { return *FakeTavrinInterface::last; }

	void tick() { window->timerEvent(); }

	struct FileDialogCall
	{
		GuiHooks::FileDialogKind kind;
		QString caption, dir, filter, selected_filter;
	};

	QTemporaryDir tmp;
	std::vector<FileDialogCall> file_dialogs;
	std::deque<QString> file_answers;
	std::deque<QString> filter_answers; // the filter a save dialog reports as selected
	std::string appdata;
	double now = 1000.0;
	QStringList dialogs;
	std::vector<QDialog*> dialog_objects;
	int dialog_answer = QDialog::Rejected;
	std::unique_ptr<MainWindow> window;
};

inline const char* const minimal_scene = "<scene><renderer_settings><width>320</width><height>240</height>"
                                         "</renderer_settings><camera><white_balance>D65</white_balance></camera>"
                                         "<metadata><author>a &lt;b&gt;</author></metadata></scene>";

inline MainWindow& MainWindowTest::makeRendering()
{
	MainWindow& w = make();
	w.openScene(writeScene("s.tvs", minimal_scene));
	w.startRendering("");
	return w;
}
