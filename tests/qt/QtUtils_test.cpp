/*
 * Checks string conversion, the error dialog and the process priority setting of QtUtils. The
 * dialog runner and the priority hook are replaced by lambdas that record what reaches them, so no
 * dialog waits for a person. Both replacements are global to QtUtils and capture locals by
 * reference, so each test resets them to nullptr before it ends.
 */
#include "qt/QtUtils.h"
#include "utils/ArgumentParser.h"

#include <QCheckBox>
#include <QErrorMessage>
#include <QTextEdit>
#include <gtest/gtest.h>

TEST(QtUtils, Utf8RoundTripKeepsEmbeddedNuls)
{
	const std::string accented = "\xc3\xa9";
	const QString q = QtUtils::toQString(accented);
	EXPECT_EQ(1, q.size());
	EXPECT_EQ(QChar(0xe9), q[0]);
	EXPECT_EQ(accented, QtUtils::toTavString(q));

	// The explicit length 3 keeps the NUL; a plain C string would stop after "a".
	const std::string with_nul("a\0b", 3);
	EXPECT_EQ(3, QtUtils::toQString(with_nul).size());
	EXPECT_EQ(with_nul, QtUtils::toTavString(QtUtils::toQString(with_nul)));
}

TEST(QtUtils, ErrorBoxShowsEscapedMessage)
{
	QString title, shown;
	QtUtils::setDialogRunner(
	    [&](QDialog& d)
	    {
		    title = d.windowTitle();
		    if(QTextEdit* text = d.findChild<QTextEdit*>())
			    shown = text->toPlainText();
		    return 0;
	    });
	QtUtils::showErrorMessageDialog(std::string("bad <b>thing</b> & more"), nullptr);
	QtUtils::setDialogRunner(nullptr);
	EXPECT_EQ("Error", title);
	// The tags appear as text only if the message was escaped; read as markup, <b> would vanish
	// from the plain text.
	EXPECT_EQ("Error: bad <b>thing</b> & more", shown);
}

namespace
{
ArgumentParser parse(const std::vector<std::string>& extra)
{
	std::vector<std::string> args = {"tavrin"};
	args.insert(args.end(), extra.begin(), extra.end());
	return ArgumentParser(args, {{"--thread_priority", {ArgumentParser::ArgumentType_string}}});
}
} // namespace

TEST(QtUtils, ProcessPriorityTable)
{
	struct Case
	{
		std::vector<std::string> args;
		bool initially_checked;
		bool expect_checked;
		bool expect_lowered;
	};
	// Without the option the box ends up checked and the priority is lowered, as with belownormal.
	// "normal" clears the box, while "high" leaves it as it was.
	const Case cases[] = {
	    {{}, false, true, true},
	    {{"--thread_priority", "belownormal"}, false, true, true},
	    {{"--thread_priority", "normal"}, true, false, false},
	    {{"--thread_priority", "high"}, true, true, false},
	    {{"--thread_priority", "high"}, false, false, false},
	};
	for(const Case& c : cases)
	{
		int lowered = 0;
		QtUtils::setPriorityHook(
		    [&](PlatformUtils::ProcessPriority p)
		    {
			    EXPECT_EQ(PlatformUtils::BelowNormal_Priority, p);
			    ++lowered;
		    });
		QCheckBox box;
		box.setChecked(c.initially_checked);
		QtUtils::setProcessPriority(parse(c.args), &box);
		EXPECT_EQ(c.expect_checked, box.isChecked()) << c.args.size();
		EXPECT_EQ(c.expect_lowered ? 1 : 0, lowered);
		QtUtils::setProcessPriority(parse(c.args), nullptr); // no box: no crash
	}
	QtUtils::setPriorityHook(nullptr);
}
