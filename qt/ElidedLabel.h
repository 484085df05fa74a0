#pragma once

#include <QLabel>
#include <QStringList>

// A label of at most two lines: its text wraps at a blank onto a second line when one line is too
// narrow for it, and what still does not fit is cut with an ellipsis, so that a long text never grows
// it into a column, however narrow it gets. While cut, its tool tip shows the whole text. text() keeps
// the whole text; the text is drawn as plain text.
class ElidedLabel final : public QLabel
{
	Q_OBJECT
public:
	explicit ElidedLabel(QWidget* parent = nullptr);

	// The lines as drawn at a width, and at the current width joined by a line feed.
	QStringList shownLines(int width) const;
	QString shownText() const;

	QSize sizeHint() const override;
	QSize minimumSizeHint() const override;
	bool hasHeightForWidth() const override { return true; }
	int heightForWidth(int width) const override;

protected:
	bool event(QEvent* e) override;
	void paintEvent(QPaintEvent* e) override;
};
