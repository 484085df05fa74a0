/*
 * Fills the form's title and text browser from the caller's strings.
 */
#include "qt/ErrorDialog.h"

ErrorDialog::ErrorDialog(const QString& title, const QString& html)
    : QDialog(nullptr)
{
	setupUi(this);
	setWindowTitle(title);
	textBrowser->setHtml(html);
	textBrowser->setOpenExternalLinks(true);
}
