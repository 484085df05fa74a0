/*
 * Edits and draws a curve through points that are kept sorted by x. initialize creates the scene
 * and the two end points; a left press on empty space inserts another between them. drawBackground
 * steps across the exposed area, asks findNeighboursForPointOnX for four points and interpolates
 * between the middle two. CurvePoint reads the same list to keep its order during drags.
 */
#include "qt/CurvesControl.h"

#include "qt/CubicInterpolate.h"
#include "qt/CurvePoint.h"

#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

CurvesControl::CurvesControl(QWidget* parent)
    : QGraphicsView(parent)
    , scene(nullptr)
{
}

CurvesControl::~CurvesControl()
{
	// The scene owns its items, so this deletes the points as well and the list is left with bare
	// pointers to drop.
	delete scene;
	points.clear();
}

void CurvesControl::initialize()
{
	setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
	scene = new QGraphicsScene(this);
	setScene(scene);
	scene->setSceneRect(0, 0, 1, 1);
	fitInView(scene->sceneRect(), Qt::KeepAspectRatio);
	const QRectF r = scene->sceneRect();
	CurvePoint* first = new CurvePoint(true);
	scene->addItem(first);
	// Scene y grows downwards, so the curve starts at (0, 1), bottom left, and ends at (1, 0), top
	// right.
	first->setPos(r.left(), r.top() + r.height());
	points.append(first);
	CurvePoint* last = new CurvePoint(true);
	scene->addItem(last);
	last->setPos(r.left() + r.width(), r.top());
	points.append(last);
}

// The outer indices repeat the inner ones at the ends: two points give 0, 0, 1, 1, a straight
// line. With no point right of x the arguments stay unchanged, so the caller goes on with its
// previous segment.
void CurvesControl::findNeighboursForPointOnX(double x, int& p0, int& p1, int& p2, int& p3) const
{
	int k = -1;
	for(int i = 0; i < (int)points.size(); ++i)
		if(points[i]->pos().x() > x)
		{
			k = i;
			break;
		}
	if(k < 0)
		return;
	const int last = (int)points.size() - 1;
	p2 = k;
	p3 = k == last ? k : k + 1;
	if(k >= 2)
	{
		p1 = k - 1;
		p0 = k - 2;
	}
	else
		p0 = p1 = 0;
}

void CurvesControl::mousePressEvent(QMouseEvent* event)
{
	const QPointF p = mapToScene(event->position().toPoint());
	if(scene && scene->itemAt(p, transform()) == nullptr && event->button() == Qt::LeftButton)
	{
		CurvePoint* point = new CurvePoint(false);
		point->setPos(p);
		bool inserted = false;
		for(qsizetype i = 0; i < points.size(); ++i)
			if(points[i]->pos().x() > p.x())
			{
				points.insert(i, point);
				scene->addItem(point);
				inserted = true;
				break;
			}
		// Right of the last point there is no segment to split, and the scene never took ownership
		// of this one.
		if(!inserted)
			delete point;
		scene->update();
	}
	QGraphicsView::mousePressEvent(event);
}

void CurvesControl::drawBackground(QPainter* painter, const QRectF& rect)
{
	if(points.isEmpty())
		return;
	// A pen of width 1 scales with the view in this toolkit; the curve is a hairline.
	QPen pen = painter->pen();
	pen.setCosmetic(true);
	painter->setPen(pen);
	QPointF prev = points.first()->pos();
	int p0 = -1, p1 = -1, p2 = -1, p3 = -1;
	for(double x = rect.left(); x <= rect.right(); x += 1.0 / 128.0)
	{
		findNeighboursForPointOnX(x, p0, p1, p2, p3);
		if(p0 < 0)
			continue; // no point right of x yet and no previous column
		const double x1 = points[p1]->pos().x(), x2 = points[p2]->pos().x();
		const double mu = (x - x1) / (x2 - x1);
		// Left of the first point p1 and p2 are the same, so the division gives no finite mu; this
		// form of the test rejects NaN too.
		if(!(mu >= 0.0 && mu <= 1.0))
			continue;
		// The cubic can overshoot its points, so y is held to the unit range.
		const double y = std::clamp(Cubic_Interpolate(points[p0]->pos().y(), points[p1]->pos().y(),
		                                              points[p2]->pos().y(), points[p3]->pos().y(), mu),
		                            0.0, 1.0);
		const QPointF next(x, y);
		painter->drawLine(prev, next);
		prev = next;
	}
}
