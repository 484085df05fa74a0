#pragma once

#include <QString>
#include <functional>
#include <string>

class QWidget;
class TavrinInterface;

// Seams of the windows for tests and non-interactive runs: file dialogs, the interface factory, the
// clock of the image-update stopwatch and the reveal-in-file-manager call. An empty function
// restores the default. With TAVRIN_GUI_NONINTERACTIVE set, every dialog prints its text to
// standard error and answers cancel (see installNonInteractiveIfRequested).
namespace GuiHooks
{
enum class FileDialogKind
{
	Open,
	Save,
	Folder
};

using FileDialogFunc = std::function<QString(FileDialogKind kind, QWidget* parent, const QString& caption,
                                             const QString& dir, const QString& filter, QString* selected_filter)>;
void setFileDialog(FileDialogFunc f);
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                        QString* selected_filter);
QString getExistingDirectory(QWidget* parent, const QString& caption, const QString& dir);

using InterfaceFactory = std::function<TavrinInterface*()>;
void setInterfaceFactory(InterfaceFactory f);
TavrinInterface* createInterface();

using ClockFunc = std::function<double()>;
void setClock(ClockFunc f);
double now();

using RevealFunc = std::function<void(const std::string& path)>;
void setReveal(RevealFunc f);
// Empty when the file manager was started (or the hook ran); otherwise why it could not be.
std::string reveal(const std::string& path);

// Installs the non-interactive dialog forms when TAVRIN_GUI_NONINTERACTIVE is set; true then.
bool installNonInteractiveIfRequested();
} // namespace GuiHooks
