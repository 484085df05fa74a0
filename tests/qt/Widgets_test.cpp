#include "QtTestEnvironment.h"
#include "qt/AboutDialog.h"
#include "qt/CollapsableGroupBox.h"
#include "qt/ErrorDialog.h"
#include "qt/ScaleSpinBox.h"
#include "qt/UpdatingImageFrame.h"
#include "render/TavrinVersion.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <cfloat>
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

// Scales of any magnitude a float holds are kept exactly, shown in general notation, and stepping
// multiplies or divides, so a step never gives 0 or a negative scale.
TEST(ScaleSpinBox, HoldsEveryFloatScaleAndStepsByAFactor)
{
	ScaleSpinBox box;
	struct Case
	{
		double value;
		const char* text;
	} cases[] = {{2e14, "2e+14"}, {1.0, "1"}, {0.25, "0.25"}, {3.5e-9, "3.5e-09"}, {1e30, "1e+30"}};
	for(const Case& c : cases)
	{
		box.setValue(c.value);
		EXPECT_DOUBLE_EQ(c.value, box.value()) << c.text;
		EXPECT_EQ(QString(c.text), box.text()) << c.text;
		EXPECT_DOUBLE_EQ(c.value, box.valueFromText(c.text)) << c.text;
	}
	box.setValue(2e14);
	box.stepBy(-1);
	EXPECT_NEAR(2e14 / ScaleSpinBox::STEP_FACTOR, box.value(), 1e3);
	box.stepBy(2);
	EXPECT_NEAR(2e14 * ScaleSpinBox::STEP_FACTOR, box.value(), 1e3);
	box.stepBy(-100000);
	EXPECT_DOUBLE_EQ(ScaleSpinBox::MIN_SCALE, box.value());
	EXPECT_GT(box.value(), 0.0);
	box.setValue(FLT_MAX);
	box.stepBy(5);
	EXPECT_DOUBLE_EQ((double)FLT_MAX, box.value());

	// Typing: partial numbers are intermediate, words invalid, and the typed value is taken.
	struct Typed
	{
		QString text;
		QValidator::State state;
	} typed[] = {{"2e", QValidator::Intermediate}, {"1.", QValidator::Acceptable}, {"", QValidator::Intermediate},
	             {"abc", QValidator::Invalid},     {"-1", QValidator::Invalid},    {"0", QValidator::Intermediate},
	             {"4e-3", QValidator::Acceptable}};
	for(Typed t : typed)
	{
		int pos = 0;
		EXPECT_EQ(t.state, box.validate(t.text, pos)) << t.text.toStdString();
	}
	QLineEdit* edit = box.findChild<QLineEdit*>();
	ASSERT_NE(nullptr, edit);
	edit->setText("7.5e+20");
	box.interpretText();
	EXPECT_DOUBLE_EQ(7.5e20, box.value());

	// A typed value outside the range keeps the last valid one, whichever way the edit ends.
	for(const bool enter : {true, false})
	{
		box.setValue(2.0);
		edit->setText("1e40");
		if(enter)
			QTest::keyClick(&box, Qt::Key_Return);
		else
			box.interpretText();
		EXPECT_DOUBLE_EQ(2.0, box.value()) << enter;
	}
	// Every value shows whole: the box is wide enough for the longest text.
	box.setValue(1.50263e16);
	EXPECT_GE(box.minimumSizeHint().width(), box.fontMetrics().horizontalAdvance("1.50263e+16"));
}
