#pragma once

#include "utils/Vec2.h"
#include "utils/Vec3.h"

#include <QGraphicsView>
#include <QPoint>
#include <QRectF>

class QRubberBand;

typedef Vec3<double> Vec3d;
typedef Vec2<double> Vec2d;

// The picture view: pan/zoom (tool 1, the initial one), rectangle selection (tool 0) and a one-shot
// focus picker (tool 2). Wheel turns and the keys + = - 0 become zoom requests reported by signal;
// the owner keeps the zoom level and calls setZoomFactor. The selection is kept in scene
// coordinates exactly as dragged (not normalised); users of it normalise it.
class TavrinGraphicsView : public QGraphicsView
{
	Q_OBJECT
public:
	explicit TavrinGraphicsView(QWidget* parent = nullptr);
	~TavrinGraphicsView() override;

	// Clamps to [0.125, 8] (NaN gives 0.125) and makes it the absolute scale.
	void setZoomFactor(double zoom);
	double getZoomFactor() const;
	QRectF getSelection() const { return selection; }
	void clearSelection();
	int getTool() const { return tool; }
	bool isRubberBandVisible() const;
	QRect rubberBandGeometry() const;

public Q_SLOTS:
	void activatePanZoomTool();
	void activateSelectionTool();
	void activatePickerTool();
	void resetZoom();
	void zoomToSelection();

Q_SIGNALS:
	void setViewZoom(int factor);
	void viewZoomed(int delta);
	void cameraMoved(Vec3d cam_translation, Vec2d cam_rotation);
	void focusPointPicked(double x, double y);

protected:
	void mousePressEvent(QMouseEvent* event) override;
	void mouseReleaseEvent(QMouseEvent* event) override;
	void mouseMoveEvent(QMouseEvent* event) override;
	void wheelEvent(QWheelEvent* event) override;
	void keyPressEvent(QKeyEvent* event) override;
	void keyReleaseEvent(QKeyEvent* event) override;
	void resizeEvent(QResizeEvent* event) override;

private:
	QRubberBand* rubber_band;
	int tool;
	bool selecting;
	QPoint press_point;   // global
	QPoint release_point; // global
	QRectF selection;     // scene coordinates
};
