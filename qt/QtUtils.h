#pragma once

#include <QString>
#include <functional>
#include <string>

#include "utils/PlatformUtils.h"

class ArgumentParser;
class QCheckBox;
class QDialog;
class QWidget;

// Helpers shared by every window: UTF-8 string conversions, the modal error box and the
// "--thread_priority" switch. GUI thread only.
namespace QtUtils
{

// All bytes of s, embedded NULs included, decoded as UTF-8.
QString toQString(const std::string& s);
// The UTF-8 encoding of s.
std::string toTavString(const QString& s);

// A message as the user reads it: without the names of the program's classes that passed it on
// ("SceneLoaderExcep: ", "FileUtils::FileUtilsExcep: ", "TinyXmlWrapper: "), and with "Error in the
// model 'm': " for a class's "...Excep for model 'm': ".
QString withoutClassNames(const QString& message);

// Modal error box titled "Error" showing "Error: " and the HTML-escaped message without class names.
void showErrorMessageDialog(const QString& message, QWidget* parent);
void showErrorMessageDialog(const std::string& message, QWidget* parent);

// Applies "--thread_priority" of a parsed command line: absent or "belownormal" lowers the
// process priority and ticks box; "normal" unticks box; other values do nothing. box may be null.
void setProcessPriority(const ArgumentParser& args, QCheckBox* box);

// Seams for tests: how a modal dialog is run and how the process priority is applied.
// An empty function restores the default (QDialog::exec, PlatformUtils::setThisProcessPriority).
void setDialogRunner(std::function<int(QDialog&)> runner);
void setPriorityHook(std::function<void(PlatformUtils::ProcessPriority)> hook);
// Runs the dialog through the current runner.
int runDialog(QDialog& dialog);

} // namespace QtUtils
