/*
 * Swallows wheel events by returning true; other events pass on.
 */
#include "qt/renderer/WheelEventFilter.h"

#include <QEvent>

bool WheelEventFilter::eventFilter(QObject* watched, QEvent* event)
{
	if(event->type() == QEvent::Wheel)
		return true;
	return QObject::eventFilter(watched, event);
}
