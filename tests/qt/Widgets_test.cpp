#include "QtTestEnvironment.h"
#include "qt/AboutDialog.h"
#include "qt/CollapsableGroupBox.h"
#include "qt/ErrorDialog.h"
#include "qt/UpdatingImageFrame.h"
#include "render/TavrinVersion.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <gtest/gtest.h>

TEST(CollapsableGroupBox, HidesAndShowsChildWidgetsOnly)
{
	{
		QWidget top;
		CollapsableGroupBox box(&top);
		box.setCheckable(true);
		QLabel* a = new QLabel("a", &box);
		QLabel* b = new QLabel("b", &box);
		top.show();
		box.setChecked(false);
		EXPECT_TRUE(a->isHidden());
		EXPECT_TRUE(b->isHidden());
		EXPECT_TRUE(box.isVisible());
		QLabel* later = new QLabel("later", &box); // keeps its own state until the next toggle
		later->show();
		EXPECT_FALSE(later->isHidden());
		EXPECT_TRUE(a->isHidden());
		box.setChecked(true);
		EXPECT_FALSE(a->isHidden());
		EXPECT_FALSE(later->isHidden());
		box.setChecked(false);
		EXPECT_TRUE(later->isHidden());
	}
	{
		QWidget top;
		CollapsableGroupBox box(&top);
		QLabel* a = new QLabel("a", &box);
		top.show();
		box.setChecked(false); // not checkable: no toggled signal
		EXPECT_FALSE(a->isHidden());
	}
}

TEST(UpdatingImageFrame, FormTextsAndPixmap)
{
	QWidget parent;
	UpdatingImageFrame frame(&parent);
	EXPECT_EQ("UpdatingImageFrame", frame.objectName());
	EXPECT_EQ("Updating Image...", frame.label_2->text());
	EXPECT_EQ("", frame.label->text());
	EXPECT_EQ(QSize(162, 68), frame.size());
	EXPECT_FALSE(frame.label->pixmap().isNull()); // the working folder is the resources folder
	EXPECT_EQ(QFrame::StyledPanel, frame.frameShape());
	QtTestEnvironment::saveGrab(frame, "UpdatingImageFrame");
}

TEST(Dialogs, AboutAndErrorContents)
{
	AboutDialog about;
	EXPECT_EQ("About Tavrin Renderer", about.windowTitle());
	EXPECT_EQ(QSize(519, 439), about.size());
	EXPECT_EQ("Ok", about.pushButton->text());
	EXPECT_TRUE(about.textBrowser->openExternalLinks());
	const QString html = about.textBrowser->toHtml();
	EXPECT_TRUE(html.contains("resources/TavrinLogo.gif"));
	EXPECT_TRUE(about.textBrowser->toPlainText().contains(QString::fromStdString(tavrinVersionDescription())));
	EXPECT_TRUE(html.contains("href="));
	about.show();
	about.pushButton->click();
	EXPECT_EQ(QDialog::Accepted, about.result());
	EXPECT_FALSE(about.isVisible());
	QtTestEnvironment::saveGrab(about, "AboutDialog");

	ErrorDialog error("Scene error", "<b>Bad</b> <a href=\"https://example.org/\">link</a>");
	EXPECT_EQ("Scene error", error.windowTitle());
	EXPECT_EQ("errorDialog", error.objectName());
	EXPECT_EQ(QSize(396, 288), error.size());
	EXPECT_EQ("Bad link", error.textBrowser->toPlainText());
	EXPECT_TRUE(error.textBrowser->openExternalLinks());
	EXPECT_TRUE(error.textBrowser->toHtml().contains("https://example.org/"));
	QtTestEnvironment::saveGrab(error, "ErrorDialog");
}
