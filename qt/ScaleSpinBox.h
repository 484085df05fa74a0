#pragma once

#include <QDoubleSpinBox>

// A spin box for a positive scale factor of any magnitude a float holds: the value is shown and
// read in the shortest general notation ("0.5", "2e+14"), and each step multiplies or divides it
// by STEP_FACTOR, so stepping never reaches 0 or a negative value. Range MIN_SCALE to FLT_MAX.
// A typed value is taken when the typing ends (Return, Enter or leaving the box), never a prefix of it
// on the way; a typed text that is no value of the range leaves the last value, and until the next value
// is taken the box shows its text in red and says why in its tool tip (shown at once after Return).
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
	void keyReleaseEvent(QKeyEvent* event) override;
	void focusOutEvent(QFocusEvent* event) override;

private:
	// Marks the box with why the typed text is not taken, when it is not; true then.
	bool checkTypedText();
	void clearHint();

	bool hint_shown = false;
	bool hint_to_pop_up = false; // a tip shown on the key press would go with its release
	QPalette normal_palette;
};
