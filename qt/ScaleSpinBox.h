#pragma once

#include <QDoubleSpinBox>

// A spin box for a positive scale factor of any magnitude a float holds: the value is shown and
// read in the shortest general notation ("0.5", "2e+14"), and each step multiplies or divides it
// by STEP_FACTOR, so stepping never reaches 0 or a negative value. Range MIN_SCALE to FLT_MAX.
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
};
