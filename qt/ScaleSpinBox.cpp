/*
 * Reads, checks and steps the scale in the C locale, whatever decimal sign the system uses.
 * QDoubleSpinBox does the editing and calls validate(), valueFromText() and textFromValue().
 * checkTypedText() must run before the base class handles Return or the loss of focus, because the
 * base class then replaces a text that is not acceptable. The mark it sets stays until
 * valueChanged calls clearHint().
 */
#include "qt/ScaleSpinBox.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>
#include <QToolTip>
#include <cfloat>
#include <cmath>

ScaleSpinBox::ScaleSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent)
{
	// The spin box rounds every value to its decimals: enough of them to keep MIN_SCALE's digits.
	setDecimals(40);
	// Set after the decimals, since the bounds are rounded too: with the default two, MIN_SCALE
	// would become 0.
	setRange(MIN_SCALE, FLT_MAX);
	setKeyboardTracking(false);
	setValue(1.0);
	connect(this, &QDoubleSpinBox::valueChanged, this, &ScaleSpinBox::clearHint);
}

void ScaleSpinBox::keyPressEvent(QKeyEvent* event)
{
	if(event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
		hint_to_pop_up = checkTypedText();
	QDoubleSpinBox::keyPressEvent(event);
}

void ScaleSpinBox::keyReleaseEvent(QKeyEvent* event)
{
	QDoubleSpinBox::keyReleaseEvent(event);
	if(hint_to_pop_up && hint_shown && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
		QToolTip::showText(mapToGlobal(QPoint(0, height())), toolTip(), this);
	hint_to_pop_up = false;
}

void ScaleSpinBox::focusOutEvent(QFocusEvent* event)
{
	checkTypedText();
	QDoubleSpinBox::focusOutEvent(event);
}

bool ScaleSpinBox::checkTypedText()
{
	QString text = lineEdit()->text();
	int pos = 0;
	// An empty box is not reported; the last value just comes back.
	if(text.trimmed().isEmpty() || validate(text, pos) == QValidator::Acceptable)
		return false;
	bool number = false;
	// This picks the wording: "1e-40" is a number outside the range, "2e" is no number.
	QLocale::c().toDouble(text.trimmed(), &number);
	const QString hint = text.trimmed() +
	                     (number ? tr(" is outside the scale's range, ") : tr(" is not a scale from ")) +
	                     textFromValue(minimum()) + tr(" to ") + textFromValue(maximum()) + tr(": the scale stays ") +
	                     textFromValue(value()) + ".";
	// Saved only while unmarked, or a second bad text would store the red palette as the normal
	// one.
	if(!hint_shown)
		normal_palette = lineEdit()->palette();
	QPalette marked = normal_palette;
	marked.setColor(QPalette::Text, Qt::red);
	lineEdit()->setPalette(marked);
	setToolTip(hint);
	hint_shown = true;
	return true;
}

void ScaleSpinBox::clearHint()
{
	if(!hint_shown)
		return;
	hint_shown = false;
	lineEdit()->setPalette(normal_palette);
	setToolTip(QString());
	QToolTip::hideText();
}

void ScaleSpinBox::stepBy(int steps)
{
	// From 1, two steps up give 1.21 and one step down about 0.909; setValue() keeps the result
	// within the range.
	setValue(value() * std::pow(STEP_FACTOR, steps));
	selectAll();
}

QAbstractSpinBox::StepEnabled ScaleSpinBox::stepEnabled() const
{
	StepEnabled e = StepNone;
	if(value() < maximum())
		e |= StepUpEnabled;
	if(value() > minimum())
		e |= StepDownEnabled;
	return e;
}

QString ScaleSpinBox::textFromValue(double v) const
{
	return QLocale::c().toString(v, 'g', 6);
}

double ScaleSpinBox::valueFromText(const QString& text) const
{
	bool ok = false;
	const double v = QLocale::c().toDouble(text.trimmed(), &ok);
	return ok ? v : value();
}

QValidator::State ScaleSpinBox::validate(QString& text, int&) const
{
	const QString t = text.trimmed();
	bool ok = false;
	const double v = QLocale::c().toDouble(t, &ok);
	// More typing cannot mend a negative or infinite number, so the edit is refused.
	if(ok && (!std::isfinite(v) || v < 0))
		return QValidator::Invalid;
	// "0" is below the minimum but must be allowed on the way to "0.5".
	if(ok)
		return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
	// A number still being typed: "", "1.", "2e", "2e-".
	static const QRegularExpression partial("^[0-9]*\\.?[0-9]*([eE][-+]?[0-9]*)?$");
	return partial.match(t).hasMatch() ? QValidator::Intermediate : QValidator::Invalid;
}

void ScaleSpinBox::fixup(QString&) const
{
	// The text stays what it is: a text that is no value gives back the last value itself, exactly (the
	// shown text of a value may hold fewer digits than the value).
}
