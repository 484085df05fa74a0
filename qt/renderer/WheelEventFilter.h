#pragma once

#include <QObject>

// Eats wheel events of the widgets it is installed on, so that scrolling a panel does not change
// the spin boxes, combo boxes and sliders under the pointer.
class WheelEventFilter final : public QObject
{
	Q_OBJECT
public:
	using QObject::QObject;

protected:
	bool eventFilter(QObject* watched, QEvent* event) override;
};
