/*
 * Builds mouse, wheel and key events by hand and delivers them through QApplication::sendEvent,
 * which returns only once the target has handled them, so a test can check the result on its next
 * line.
 */
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

// Synthetic input events sent straight to a widget (usually a view's viewport).
namespace QtEvents
{

inline void mouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton,
                  Qt::MouseButtons buttons = Qt::LeftButton)
{
	QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
	QApplication::sendEvent(target, &e);
}

inline void drag(QWidget* target, QPoint from, QPoint to)
{
	mouse(target, QEvent::MouseButtonPress, from);
	// The button argument names the button that caused the event and buttons those still held: a
	// move has no cause but holds the left one, a release is caused by it and leaves none held.
	mouse(target, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
	mouse(target, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

inline bool wheel(QWidget* target, QPoint pos, int delta)
{
	QWheelEvent e(QPointF(pos), QPointF(target->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
	              Qt::NoModifier, Qt::NoScrollPhase, false);
	QApplication::sendEvent(target, &e);
	return e.isAccepted();
}

inline bool key(QWidget* target, int key, QEvent::Type type = QEvent::KeyPress)
{
	QKeyEvent e(type, key, Qt::NoModifier);
	QApplication::sendEvent(target, &e);
	return e.isAccepted();
}

} // namespace QtEvents
