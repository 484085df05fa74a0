/*
 * Draws a ruler from two values, offset and scale: mouse moves change the first, the wheel the
 * second, and both then ask for a repaint. drawBackground derives all its spacing from them.
 */
#include "qt/TimelineScene.h"

#include <QFontMetrics>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsSceneWheelEvent>
#include <QKeyEvent>
#include <QPainter>
#include <algorithm>

TimelineScene::TimelineScene(QObject* parent)
    : QGraphicsScene(parent)
    , offset(50.0)
    , scale(1.0)
{
}

TimelineScene::~TimelineScene() = default;

void TimelineScene::keyPressEvent(QKeyEvent* event)
{
	// Alt is swallowed here and on release, so the base class and its items never see it.
	if(event->key() == Qt::Key_Alt)
		return;
	QGraphicsScene::keyPressEvent(event);
}

void TimelineScene::keyReleaseEvent(QKeyEvent* event)
{
	if(event->key() == Qt::Key_Alt)
		return;
	QGraphicsScene::keyReleaseEvent(event);
}

void TimelineScene::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
	offset += event->scenePos().x() - event->lastScenePos().x();
	update();
	QGraphicsScene::mouseMoveEvent(event);
}

void TimelineScene::wheelEvent(QGraphicsSceneWheelEvent* event)
{
	// The steps are not inverse: from 1.0, one turn up gives 1.2 and one back down gives 0.96.
	scale = std::clamp(scale * (event->delta() > 0 ? 1.2 : 0.8), min_scale, max_scale);
	update();
	event->accept();
}

void TimelineScene::drawBackground(QPainter* painter, const QRectF& rect)
{
	const double left = rect.left(), top = rect.top(), right = rect.right(), height = rect.height();
	painter->fillRect(rect, QColor(80, 80, 80, 255));
	painter->drawLine(QLineF(left, top + 20, right, top + 20));
	painter->drawLine(QLineF(left, top + 32, right, top + 32));

	const double major = 50.0 * scale;
	const QFontMetrics metrics(painter->font());
	int n = 0;
	int labels = 0;
	// At the smallest scale labels are 0.5 apart, so the cap ends them after 500 units.
	for(double x = left + offset; x < right && labels < max_labels; x += major, n += 5, ++labels)
	{
		const QString text = QString::number(n);
		const int w = metrics.horizontalAdvance(text) / 2;
		painter->drawText(QPointF(x - w, top + 15), text);
		painter->drawLine(QLineF(x, top + 18, x, top + height - 10));
	}

	const double minor = major / 5.0;
	// At scale 1 ticks are 10 apart; at 0.4 they are exactly 4 apart and are left out.
	if(minor > 4.0)
	{
		int ticks = 0;
		for(double x = left + offset; x < right && ticks < 5 * max_labels; x += minor, ++ticks)
			painter->drawLine(QLineF(x, top + 20, x, top + 32));
	}
}
