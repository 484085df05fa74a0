/*
 * Draws a control point and limits where it can go. When Qt proposes a position, itemChange finds
 * the CurvesControl showing the scene, holds the point between its neighbours in that view's list,
 * then clamps it to the scene rectangle.
 */
#include "qt/CurvePoint.h"

#include "qt/CurvesControl.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <algorithm>

CurvePoint::CurvePoint(bool end_point, QGraphicsItem* parent)
    : QGraphicsItem(parent)
{
	// Without ItemSendsGeometryChanges, itemChange is not asked about positions, so end points go
	// exactly where setPos puts them.
	if(end_point)
		setFlags(QGraphicsItem::ItemClipsToShape);
	else
		setFlags(QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemClipsToShape |
		         QGraphicsItem::ItemSendsGeometryChanges);
}

CurvePoint::~CurvePoint() = default;

QRectF CurvePoint::boundingRect() const
{
	// Twice the drawn square's side, which leaves room for the pen's width and a larger area to
	// grab.
	return QRectF(-0.02, -0.02, 0.04, 0.04);
}

void CurvePoint::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
	QPen pen = painter->pen();
	pen.setCosmetic(true); // a hairline at every zoom
	painter->setPen(pen);
	painter->drawRect(QRectF(-0.01, -0.01, 0.02, 0.02));
}

QVariant CurvePoint::itemChange(GraphicsItemChange change, const QVariant& value)
{
	QGraphicsScene* s = scene();
	if(change != ItemPositionChange || s == nullptr)
		return QGraphicsItem::itemChange(change, value);

	QPointF p = value.toPointF();
	bool adjusted = false;
	const CurvesControl* view = nullptr;
	for(QGraphicsView* v : s->views())
		if((view = qobject_cast<const CurvesControl*>(v)) != nullptr)
			break;
	if(view)
	{
		const QList<CurvePoint*>& points = view->getPoints();
		const qsizetype i = points.indexOf(this);
		// A point not yet in the list has no neighbours to respect and is held only by the
		// rectangle.
		if(i >= 0)
		{
			// With the left neighbour at 0.30, a move to 0.31 ends at 0.32. This keeps the list
			// sorted by x during a drag.
			if(i > 0 && points[i - 1]->pos().x() + 0.02 > p.x())
			{
				p.setX(points[i - 1]->pos().x() + 0.02);
				adjusted = true;
			}
			if(i + 1 < points.size() && p.x() > points[i + 1]->pos().x() - 0.02)
			{
				p.setX(points[i + 1]->pos().x() - 0.02);
				adjusted = true;
			}
		}
	}
	const QRectF r = s->sceneRect();
	if(p.x() < r.left() || p.x() > r.right() || p.y() < r.top() || p.y() > r.bottom()) // edges are inside
	{
		p.setX(std::clamp(p.x(), r.left(), r.right()));
		p.setY(std::clamp(p.y(), r.top(), r.bottom()));
		s->update();
		return p;
	}
	s->update();
	return adjusted ? QVariant(p) : value;
}
