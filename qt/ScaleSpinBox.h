#pragma once

#include <QDoubleSpinBox>

// A spin box for a positive scale factor of any magnitude a float holds: the value is shown and
// read in the shortest general notation ("0.5", "2e+14"), and each step multiplies or divides it
// by STEP_FACTOR, so stepping never reaches 0 or a negative value. Range MIN_SCALE to FLT_MAX.
// A typed value is taken when the typing ends (Return, Enter or leaving the box), never a prefix of it
// on the way; a typed text that is no value of the range leaves the last value, and the box says so in
// its tool tip (shown at once) until the next value is taken.
class ScaleSpinBox final : public QDoubleSpinBox
{
	Q_OBJECT
public:
	explicit ScaleSpinBox(QWidget* parent = nullptr);

	static constexpr double STEP_FACTOR = 1.1;
	static constexpr double MIN_SCALE = 1e-30;

	void stepBy(int steps) override;
	QString textFromValue(double value) const override;
	double valueFromText(const QString& text) const override;
	QValidator::State validate(QString& text, int& pos) const override;
	void fixup(QString& text) const override;

protected:
	StepEnabled stepEnabled() const override;
	void keyPressEvent(QKeyEvent* event) override;
	void focusOutEvent(QFocusEvent* event) override;

private:
	// Shows why the typed text is not taken, when it is not.
	void checkTypedText();
	void clearHint();

	bool hint_shown = false;
};
