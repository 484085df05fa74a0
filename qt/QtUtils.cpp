/*
 * Converts strings, tidies error messages and routes modal dialogs and the priority change through
 * replaceable functions. showErrorMessageDialog() ends in runDialog(), which takes the installed
 * runner or else exec(); setProcessPriority() chooses between hook and PlatformUtils in the same
 * way. Both functions are process-wide and held without a lock.
 */
#include "qt/QtUtils.h"

#include "utils/ArgumentParser.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QErrorMessage>
#include <QObject>
#include <QRegularExpression>

namespace QtUtils
{

namespace
{
// A local static is built on first use, so a runner can be set even during static initialisation.
std::function<int(QDialog&)>& dialogRunner()
{
	static std::function<int(QDialog&)> runner;
	return runner;
}

std::function<void(PlatformUtils::ProcessPriority)>& priorityHook()
{
	static std::function<void(PlatformUtils::ProcessPriority)> hook;
	return hook;
}
} // namespace

QString toQString(const std::string& s)
{
	return QString::fromUtf8(s.data(), (qsizetype)s.size());
}

std::string toTavString(const QString& s)
{
	const QByteArray bytes = s.toUtf8();
	return std::string(bytes.constData(), (size_t)bytes.size());
}

void setDialogRunner(std::function<int(QDialog&)> runner)
{
	dialogRunner() = std::move(runner);
}

void setPriorityHook(std::function<void(PlatformUtils::ProcessPriority)> hook)
{
	priorityHook() = std::move(hook);
}

int runDialog(QDialog& dialog)
{
	if(dialogRunner())
		return dialogRunner()(dialog);
	return dialog.exec();
}

QString withoutClassNames(const QString& message)
{
	// The name must be followed directly by a colon here, so "...Excep for model" is left for the
	// second pattern.
	static const QRegularExpression passed_on("\\b(?:[A-Za-z0-9_]+::)?(?:[A-Za-z0-9_]+Excep|TinyXmlWrapper): ");
	static const QRegularExpression with_subject("\\b[A-Za-z0-9_]+Excep for (\\w+) ");
	// remove() and replace() work in place, hence the copy.
	return QString(message).remove(passed_on).replace(with_subject, "Error in the \\1 ");
}

void showErrorMessageDialog(const QString& message, QWidget* parent)
{
	QErrorMessage box(parent);
	box.setWindowTitle(QObject::tr("Error"));
	box.setModal(true); // showMessage shows the box at once: modal from the start
	// The box renders rich text: an unescaped "<" in a message could be taken for a tag.
	box.showMessage(QObject::tr("Error: ") + withoutClassNames(message).toHtmlEscaped());
	runDialog(box);
}

void showErrorMessageDialog(const std::string& message, QWidget* parent)
{
	showErrorMessageDialog(toQString(message), parent);
}

void setProcessPriority(const ArgumentParser& args, QCheckBox* box)
{
	const bool present = args.isArgPresent("--thread_priority");
	const std::string value = present ? args.getArgStringValue("--thread_priority", 0) : std::string();
	if(!present || value == "belownormal")
	{
		if(priorityHook())
			priorityHook()(PlatformUtils::BelowNormal_Priority);
		else
			PlatformUtils::setThisProcessPriority(PlatformUtils::BelowNormal_Priority);
		if(box)
			box->setChecked(true);
	}
	else if(value == "normal")
	{
		// The priority itself stays as it is.
		if(box)
			box->setChecked(false);
	}
}

} // namespace QtUtils
