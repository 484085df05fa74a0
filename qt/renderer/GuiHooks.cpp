/*
 * Routes the windows' file dialogs, interface creation, clock readings and reveal-in-file-manager
 * calls through replaceable functions kept in namespace-level variables. A call looks at its
 * variable first and falls back to Qt, TavrinInterfaceImpl, the real clock or PlatformUtils when
 * it is empty. The variables have no lock, so a hook has to be set before another thread can call
 * through it.
 */
#include "qt/renderer/GuiHooks.h"

#include "qt/QtUtils.h"
#include "qt/interface/TavrinInterfaceImpl.h"
#include "utils/Clock.h"
#include "utils/PlatformUtils.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <iostream>

namespace GuiHooks
{
namespace
{
FileDialogFunc file_dialog;
InterfaceFactory interface_factory;
ClockFunc clock_func;
RevealFunc reveal_func;
} // namespace

void setFileDialog(FileDialogFunc f)
{
	file_dialog = std::move(f);
}

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter)
{
	if(file_dialog)
		return file_dialog(FileDialogKind::Open, parent, caption, dir, filter, nullptr);
	return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_filter)
{
	if(file_dialog)
		return file_dialog(FileDialogKind::Save, parent, caption, dir, filter, selected_filter);
	return QFileDialog::getSaveFileName(parent, caption, dir, filter, selected_filter);
}

QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir)
{
	if(file_dialog)
		return file_dialog(FileDialogKind::Folder, parent, caption, dir, QString(), nullptr);
	return QFileDialog::getExistingDirectory(parent, caption, dir);
}

void setInterfaceFactory(InterfaceFactory f)
{
	interface_factory = std::move(f);
}

TavrinInterface* createInterface()
{
	if(interface_factory)
		return interface_factory();
	return new TavrinInterfaceImpl();
}

void setClock(ClockFunc f)
{
	clock_func = std::move(f);
}

double now()
{
	return clock_func ? clock_func() : getCurTimeRealSec();
}

void setReveal(RevealFunc f)
{
	reveal_func = std::move(f);
}

std::string reveal(const std::string& path)
{
	if(reveal_func)
	{
		reveal_func(path);
		return "";
	}
	// Element 0 of the command is the program to run. It is looked up first so that a missing one
	// gives the user a message to act on.
	const std::string program = PlatformUtils::fileBrowserCommand(path)[0];
	if(QStandardPaths::findExecutable(QString::fromStdString(program)).isEmpty())
		return "Cannot show '" + path + "' in the file manager: the program '" + program +
		       "' was not found. Install it (package xdg-utils) or open the folder yourself.";
	PlatformUtils::openFileBrowserWindowAtLocation(path);
	return "";
}

bool installNonInteractiveIfRequested()
{
	// A variable that is set but empty counts as not set.
	if(qEnvironmentVariableIsEmpty("TAVRIN_GUI_NONINTERACTIVE"))
		return false;
	QtUtils::setDialogRunner(
	    [](QDialog& dialog)
	    {
		    QString text = dialog.windowTitle();
		    if(auto* box = qobject_cast<QMessageBox*>(&dialog))
			    text += ": " + box->text() + " " + box->informativeText();
		    std::cerr << "Dialog: " << text.toStdString() << std::endl;
		    // Rejected differs from QMessageBox::Close, so a question that tests for Close, such
		    // as MainWindow's before it closes a scene, is answered with no.
		    return (int)QDialog::Rejected;
	    });
	setFileDialog(
	    [](FileDialogKind, QWidget*, const QString& caption, const QString&, const QString&, QString*)
	    {
		    std::cerr << "File dialog: " << caption.toStdString() << std::endl;
		    // An empty name is what the callers in MainWindow take as a cancelled dialog.
		    return QString();
	    });
	return true;
}
} // namespace GuiHooks
