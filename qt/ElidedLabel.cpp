/*
 * Splits a text into the one or two lines that fit a width and paints them itself instead of
 * leaving that to QLabel. shownLines() makes the split, and heightForWidth(), shownText() and
 * paintEvent() all go through it, so the height asked for and the lines drawn agree. Nothing is
 * cached: each call measures the current text and font again.
 */
#include "qt/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
	setWordWrap(false);
}

QStringList ElidedLabel::shownLines(int width) const
{
	const QFontMetrics fm = fontMetrics();
	const QString all = text();
	if(fm.horizontalAdvance(all) <= width)
		return {all};
	// The longest head that ends before a blank and fits; the rest goes to the second line.
	int cut = -1;
	// A blank at index 0 is no cut, as the first line would be empty.
	for(int i = all.indexOf(' '); i > 0; i = all.indexOf(' ', i + 1))
	{
		if(fm.horizontalAdvance(all.left(i)) > width)
			break;
		cut = i;
	}
	// No blank gives a fitting head, so the text stays on one elided line.
	if(cut < 0)
		return {fm.elidedText(all, Qt::ElideRight, width)};
	return {all.left(cut), fm.elidedText(all.mid(cut).trimmed(), Qt::ElideRight, width)};
}

QString ElidedLabel::shownText() const
{
	return shownLines(contentsRect().width()).join('\n');
}

QSize ElidedLabel::sizeHint() const
{
	const QMargins m = contentsMargins();
	return QSize(fontMetrics().horizontalAdvance(text()) + m.left() + m.right(),
	             fontMetrics().height() + m.top() + m.bottom());
}

QSize ElidedLabel::minimumSizeHint() const
{
	const QMargins m = contentsMargins();
	return QSize(fontMetrics().horizontalAdvance(QStringLiteral("...")) + m.left() + m.right(),
	             fontMetrics().height() + m.top() + m.bottom());
}

int ElidedLabel::heightForWidth(int width) const
{
	const QMargins m = contentsMargins();
	const int lines = (int)shownLines(width - m.left() - m.right()).size();
	return lines * fontMetrics().height() + m.top() + m.bottom();
}

bool ElidedLabel::event(QEvent* e)
{
	// A tool tip set by the owner wins: it is left to QLabel.
	if(e->type() == QEvent::ToolTip && toolTip().isEmpty())
	{
		if(shownText() != text())
			QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
		else
			QToolTip::hideText();
		return true;
	}
	return QLabel::event(e);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
	QPainter p(this);
	p.setPen(palette().color(foregroundRole()));
	const QRect r = contentsRect();
	const QStringList lines = shownLines(r.width());
	const int h = fontMetrics().height();
	// The lines as a block, placed in the label as its alignment says.
	int y = r.top();
	// Two lines of 15 in a height of 40 start 5 below the top; top alignment adds nothing.
	if(alignment() & Qt::AlignVCenter)
		y += (r.height() - h * (int)lines.size()) / 2;
	else if(alignment() & Qt::AlignBottom)
		y += r.height() - h * (int)lines.size();
	for(const QString& line : lines)
	{
		p.drawText(QRect(r.left(), y, r.width(), h), (int)(alignment() & Qt::AlignHorizontal_Mask) | Qt::TextSingleLine,
		           line);
		y += h;
	}
}
