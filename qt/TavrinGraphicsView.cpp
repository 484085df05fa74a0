/*
 * Turns mouse, wheel and key input on the picture into a stored scene rectangle, a picked point or
 * a zoom request, depending on the active tool. With tool 0 a press records a global point and
 * shows the rubber band, moves stretch it, and the release maps both ends through the viewport
 * into scene coordinates. Wheel and plus or minus keys only emit signals; the scale itself changes
 * in setZoomFactor, zoomToSelection and the resets.
 */
#include "qt/TavrinGraphicsView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QRubberBand>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace
{
// Nearest integer, halves upward (-2.5 gives -2).
double roundHalfUp(double x)
{
	return std::floor(x + 0.5);
}
} // namespace

TavrinGraphicsView::TavrinGraphicsView(QWidget* parent)
    : QGraphicsView(parent)
    , rubber_band(new QRubberBand(QRubberBand::Rectangle, this))
    , tool(1)
    , selecting(false)
{
	// Needs the rubber band to exist already, because it ends in clearSelection, which hides it.
	activatePanZoomTool();
}

TavrinGraphicsView::~TavrinGraphicsView() = default;

void TavrinGraphicsView::clearSelection()
{
	press_point = QPoint();
	release_point = QPoint();
	selection = QRectF(0, 0, 0, 0);
	rubber_band->hide();
}

bool TavrinGraphicsView::isRubberBandVisible() const
{
	return rubber_band->isVisible();
}

QRect TavrinGraphicsView::rubberBandGeometry() const
{
	return rubber_band->geometry();
}

void TavrinGraphicsView::activatePanZoomTool()
{
	setDragMode(QGraphicsView::ScrollHandDrag);
	unsetCursor();
	clearSelection();
	tool = 1;
}

void TavrinGraphicsView::activateSelectionTool()
{
	setDragMode(QGraphicsView::NoDrag);
	unsetCursor();
	tool = 0;
}

void TavrinGraphicsView::activatePickerTool()
{
	setDragMode(QGraphicsView::NoDrag);
	setCursor(Qt::CrossCursor);
	tool = 2;
}

void TavrinGraphicsView::resetZoom()
{
	clearSelection();
	resetTransform();
	Q_EMIT setViewZoom(0);
}

void TavrinGraphicsView::zoomToSelection()
{
	// The all-zero rectangle is what clearSelection leaves, so it stands for no selection.
	if(selection.x() == 0 && selection.y() == 0 && selection.width() == 0 && selection.height() == 0)
		return;
	fitInView(selection, Qt::KeepAspectRatio);
	const double s = transform().m11();
	// A tiny selection would fit at a huge scale: at s = 20 the extra factor 0.4 brings it back to
	// 8.
	if(s > 8.0)
		scale(8.0 / s, 8.0 / s);
	clearSelection();
}

void TavrinGraphicsView::setZoomFactor(double zoom)
{
	double z = zoom;
	if(!(z > 0.125)) // NaN too
		z = 0.125;
	else if(z >= 8.0)
		z = 8.0;
	// scale() multiplies the current transform, so going from 2 to 4 needs a factor of 2.
	const double factor = z / transform().m11();
	scale(factor, factor);
}

double TavrinGraphicsView::getZoomFactor() const
{
	return transform().m11();
}

void TavrinGraphicsView::mousePressEvent(QMouseEvent* event)
{
	if(tool != 0)
	{
		QGraphicsView::mousePressEvent(event);
		return;
	}
	press_point = event->globalPosition().toPoint();
	// The band is a child of the view, not of its viewport, so its geometry is in view
	// coordinates.
	rubber_band->setGeometry(QRect(mapFromGlobal(press_point), QSize()));
	rubber_band->show();
	selecting = true;
}

void TavrinGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
	if(tool == 0 && selecting)
	{
		const QPoint a = mapFromGlobal(press_point);
		const QPoint b = mapFromGlobal(event->globalPosition().toPoint());
		rubber_band->setGeometry(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
		                               QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
		return;
	}
	QGraphicsView::mouseMoveEvent(event);
}

void TavrinGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
	const QPoint cursor = event->globalPosition().toPoint();
	if(tool == 0)
	{
		selecting = false;
		// A drag of 10 across and 5 down sums to 15 and still counts as a click, which drops the
		// selection.
		if((press_point - cursor).manhattanLength() <= 15)
		{
			clearSelection();
			return;
		}
		release_point = cursor;
		const QPointF r = mapToScene(viewport()->mapFromGlobal(release_point));
		const QPointF p = mapToScene(viewport()->mapFromGlobal(press_point));
		const double rx = roundHalfUp(r.x()), ry = roundHalfUp(r.y());
		const double px = roundHalfUp(p.x()), py = roundHalfUp(p.y());
		// Both end units are included: a drag from 10 to 19 gives a width of 10.
		selection = QRectF(px, py, rx - px + 1, ry - py + 1);
		return;
	}
	if(tool == 2)
	{
		const QPointF s = mapToScene(viewport()->mapFromGlobal(cursor));
		Q_EMIT focusPointPicked(roundHalfUp(s.x()) - 5, roundHalfUp(s.y()) - 5);
		// Comes after the signal, so a directly connected slot still sees tool 2.
		activatePanZoomTool();
		return;
	}
	QGraphicsView::mouseReleaseEvent(event);
}

void TavrinGraphicsView::wheelEvent(QWheelEvent* event)
{
	const int delta = event->angleDelta().y();
	if(delta > 0)
		setTransformationAnchor(QGraphicsView::AnchorUnderMouse);
	// Only the direction is reported: a delta of 120 and one of 240 both give 1.
	Q_EMIT viewZoomed(delta > 0 ? 1 : (delta < 0 ? -1 : 0));
	clearSelection();
	event->accept();
	setFocus();
}

void TavrinGraphicsView::keyPressEvent(QKeyEvent* event)
{
	switch(event->key())
	{
	case Qt::Key_Plus:
	case Qt::Key_Equal:
		Q_EMIT viewZoomed(1);
		clearSelection();
		break;
	case Qt::Key_Minus:
		Q_EMIT viewZoomed(-1);
		clearSelection();
		break;
	case Qt::Key_0:
		clearSelection();
		resetTransform();
		Q_EMIT setViewZoom(0);
		break;
	default:
		break;
	}
	// Unhandled keys are accepted too and never reach the base class, so arrow keys do not scroll
	// the view.
	event->accept();
}

void TavrinGraphicsView::keyReleaseEvent(QKeyEvent* event)
{
	event->accept();
}

void TavrinGraphicsView::resizeEvent(QResizeEvent* event)
{
	QGraphicsView::resizeEvent(event);
}
