/*
 * Fills the dialog's text browser with fixed HTML around the escaped version text.
 */
#include "qt/AboutDialog.h"

#include "qt/QtUtils.h"
#include "render/TavrinVersion.h"

AboutDialog::AboutDialog()
    : QDialog(nullptr)
{
	setupUi(this);
	const QString html = "<img src=\"resources/TavrinLogo.gif\">"
	                     "<h2>" +
	                     QtUtils::toQString(tavrinVersionDescription()).toHtmlEscaped() +
	                     "</h2>"
	                     "<p>A spectral, physically based renderer.</p>"
	                     "<a href=\"https://www.tavrin-renderer.org/\">https://www.tavrin-renderer.org/</a>";
	textBrowser->setHtml(html);
	// Without this, a click would make the browser try to load the address as its own document.
	textBrowser->setOpenExternalLinks(true);
}
